#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "project/context.h"
#include "project/inventory.h"
#include "project/units.h"

// The function-like macros a unit's C expands, which travel with its request: the model sees
// what `put_short(s, w)` stands for as the compiler does. A macro that the functions of several
// units expand is translated once instead (a unit of its own, macro_units.h), and its users get
// its Rust.
namespace tarnwick::project {

// A function-like macro expanded by the functions of this many units or more is translated once,
// as a unit of its own, and those units call its Rust: written out by each of them, it would be
// translated as many times, each time a little differently. A macro only one unit expands costs
// no request of its own, and its #define travels with that unit.
inline constexpr int SHARED_MACRO_UNITS = 2;

// The id of the macro `m` as a unit and a skeleton item: "out.h:put_short!".
std::string macro_id(const Macro& m);

// The macros a unit expands, as indices into `inventory.macros`, ascending.
struct MacrosReached {
  std::set<size_t> defined;  // carried as their #define
  std::set<size_t> shared;   // carried as their Rust
};

// The project's function-like macros by name and id, and its functions by id, looked up in the
// plan's index: one costs nothing to make. `inventory` and `index` (built from it) must outlive
// it.
class MacroIndex {
 public:
  MacroIndex(const Inventory& inventory, const InventoryIndex& index);

  // The index in `inventory.macros` of the definition of `name` that C of `file` expands: the
  // file's own, else the first; none when the project defines no such macro.
  std::optional<size_t> definition(const std::string& name,
                                   const std::filesystem::path& file) const;
  // The index in `inventory.macros` of the macro whose macro_id is `id`; none for other ids.
  std::optional<size_t> with_id(const std::string& id) const;
  // The macros the functions `ids` expand (a macro's id among `ids`: those its body names), and
  // those these name in turn, each once: the ones whose id is in `shared` (translated once) are
  // not followed further (`shared`: macro ids, each with its Rust name).
  MacrosReached reached(const std::vector<std::string>& ids,
                        const std::map<std::string, std::string>& shared) const;
  // The macros that the functions of at least SHARED_MACRO_UNITS of `units` expand themselves,
  // ascending.
  std::vector<size_t> shared(const std::vector<Unit>& units) const;

 private:
  const Inventory& inventory_;
  const InventoryIndex& index_;
};

// What a request for the functions `ids` says of the macros they expand: the #defines of those
// not `shared` (Rust names by macro id), after a line saying what they are, and a line naming
// the shared ones with their paths in the crate's module `module`, to be called rather than
// written out; empty when they expand none.
std::string macro_definitions(const Inventory& inventory, const InventoryIndex& index,
                              const std::vector<std::string>& ids,
                              const std::map<std::string, std::string>& shared = {},
                              const std::string& module = {});
// The same for a single use, its index built for it.
std::string macro_definitions(const Inventory& inventory, const std::vector<std::string>& ids,
                              const std::map<std::string, std::string>& shared = {},
                              const std::string& module = {});

}  // namespace tarnwick::project
