#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

// The scratch crate's folder. Failures carry a description for the user.
namespace tarnwick::translate {

// Makes sure `dir` exists as a folder that only this user can change, creating it and any
// missing parents owner-only. A folder that is a symbolic link, belongs to someone else or is
// writable by others is refused: cargo runs build scripts and reads configuration found in it.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace tarnwick::translate
