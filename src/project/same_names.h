#pragma once

#include <vector>

#include "project/inventory.h"

// Functions of one external name defined in more than one file: a project of several programs
// (ten test programs' `main`, a helper each of two tools defines) keeps every one of them.
namespace tarnwick::project {

// Each function whose external name more than one file defines gets the id "file.c:name", as a
// static function has, so each is a unit of its own; a call of that name goes to the definition
// in the caller's own file, else to the first (in `functions`' order). Callees are kept sorted.
void keep_same_named_apart(std::vector<Function>& functions);

}  // namespace tarnwick::project
