#pragma once

#include <string>
#include <vector>

#include "project/inventory.h"
#include "project/skeleton.h"

// The context of a unit's request: the skeleton's Rust that the unit's C needs beside it.
namespace tarnwick::project {

// What the request for the functions `ids` carries beside their C: the Rust types (and the
// types those use), constants and globals they use, the signatures of the functions they call,
// and their own signatures to keep, as Rust, each part under a comment naming its module.
std::string rust_context(const Skeleton& skeleton, const Inventory& inventory,
                         const std::vector<std::string>& ids);

}  // namespace tarnwick::project
