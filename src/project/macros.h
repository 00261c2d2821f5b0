#pragma once

#include <string>
#include <vector>

#include "project/context.h"
#include "project/inventory.h"

// The function-like macros a unit's C expands, which travel with its request: the model sees
// what `put_short(s, w)` stands for as the compiler does.
namespace tarnwick::project {

// The #defines of the function-like macros the functions `ids` expand, and of the macros those
// name in turn, each once, in the inventory's order, after a line saying what they are; empty
// when they expand none. A name defined in several files is taken as the functions' own file
// defines it, else as the first definition.
std::string macro_definitions(const Inventory& inventory, const InventoryIndex& index,
                              const std::vector<std::string>& ids);
// The same for a single use, its index built for it.
std::string macro_definitions(const Inventory& inventory, const std::vector<std::string>& ids);

}  // namespace tarnwick::project
