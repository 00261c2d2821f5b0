#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project/inventory.h"
#include "project/skeleton.h"
#include "project/units.h"

// The data the skeleton could not carry over (Skeleton::data_lost): each such global is a unit
// of its own whose id is the global's, asked for with its C before the functions that use it,
// and whose answer replaces the global's item in its module.
namespace tarnwick::project {

// `units` with a unit per lost global first, in the inventory's order; every other unit's
// callees shifted past them and joined by the data units of the globals its functions use, so
// each such function is asked for after the global's data.
std::vector<Unit> with_data_units(std::vector<Unit> units, const Inventory& inventory,
                                  const Skeleton& skeleton);

// The skeleton's item for the global `id`, or null.
const RustItem* global_item(const Skeleton& skeleton, const std::string& id);

// The request for the data of the globals `ids`: their C, the skeleton's Rust they may use (the
// types they name, the globals whose address they hold), and each global's item as the
// skeleton has it, whose name, type and form to keep.
extern const std::string DATA_PROMPT;
std::string data_message(const Skeleton& skeleton, const Inventory& inventory,
                         const std::vector<std::string>& ids);

// The `static` and `const` items of `rust` named in `names` (Rust names, a raw identifier's
// `r#` aside), each with its attributes and comments, by the name as asked.
std::map<std::string, std::string> split_data_items(std::string_view rust,
                                                    const std::set<std::string>& names);

}  // namespace tarnwick::project
