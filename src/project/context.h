#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "project/inventory.h"
#include "project/skeleton.h"

// The context of a unit's request: the skeleton's Rust that the unit's C needs beside it.
namespace tarnwick::project {

// Where the inventory's and the skeleton's items are, by what a unit's request looks them up
// by: positions in their vectors, so that it holds for a copy of the plan too. Built once the
// skeleton is final (index_of); right while neither changes.
struct InventoryIndex {
  std::unordered_map<std::string, std::size_t> functions, globals;  // by id
  // By name, in the inventory's order.
  std::unordered_map<std::string, std::vector<std::size_t>> types, constants, macros;
  std::unordered_map<std::string, std::vector<std::size_t>> items;  // the skeleton's, by key

  const Function* function(const Inventory& inventory, const std::string& id) const;
  const Global* global(const Inventory& inventory, const std::string& id) const;
  // The skeleton's item of global `id`, as data_units' global_item finds it.
  const RustItem* global_item(const Skeleton& skeleton, const std::string& id) const;
};
InventoryIndex index_of(const Inventory& inventory, const Skeleton& skeleton);

// What the request for the functions `ids` carries beside their C: the Rust types (and the
// types those use), constants and globals they use, the signatures of the functions they call,
// and their own signatures to keep, as Rust, each part under a comment naming its module.
std::string rust_context(const Skeleton& skeleton, const Inventory& inventory,
                         const InventoryIndex& index, const std::vector<std::string>& ids);
// The same for a single use, its index built for it.
std::string rust_context(const Skeleton& skeleton, const Inventory& inventory,
                         const std::vector<std::string>& ids);

// `context` (as rust_context lays it out: items apart by blank lines, each after its "// C:"
// line ending in its C name) in at most `budget` characters where it can be: while it is longer,
// the struct and union that the fewest of the unit's functions use (`uses`, by C name; among
// equals the largest first) are shortened to their declarations, their fields left out, and a
// first line says which.
std::string fit_context(const std::string& context, const std::map<std::string, int>& uses,
                        std::size_t budget);

// How many of the functions `ids` use each type, by its C name.
std::map<std::string, int> type_uses(const Inventory& inventory, const InventoryIndex& index,
                                     const std::vector<std::string>& ids);

}  // namespace tarnwick::project
