#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project/context.h"
#include "project/inventory.h"
#include "project/skeleton.h"
#include "project/units.h"

// The function-like macros that several units expand (macros.h, SHARED_MACRO_UNITS): each is an
// item of the skeleton's macros module, a unit of its own whose id is the macro's (macro_id),
// asked for with its C before the units that expand it, whose answer replaces the item; those
// units' requests carry its Rust as a callee's.
namespace tarnwick::project {

// The skeleton's stub of the macro `m` named `rust_name`, after the comment naming its C: a
// `macro_rules!` taking each parameter as an expression (`...` as any more of them) whose
// expansion is `unimplemented!()`, and the `pub(crate) use` that lets the crate call it by its
// path.
std::string macro_stub(const Macro& m, const std::string& rust_name, const std::string& comment);

// `units` with a unit per shared macro of the skeleton first, in the inventory's order, each
// calling the shared macros its body names; every other unit's callees shifted past them and
// joined by the units of the shared macros its functions expand, so it is asked for after them.
std::vector<Unit> with_macro_units(std::vector<Unit> units, const Inventory& inventory,
                                   const Skeleton& skeleton);

// The skeleton's item for the macro `id` (macro_id), or null.
const RustItem* macro_item(const Skeleton& skeleton, const std::string& id);

// The skeleton's shared macros: their Rust names by their ids.
std::map<std::string, std::string> shared_macro_names(const Skeleton& skeleton);

// The request for the macro `ids` (one): its #define, those of the macros it names that are not
// shared, the Rust of those that are (`callees`), lines of the C that expand it (their arguments'
// types decide whether it can be a function), and its item as the skeleton has it, to write
// in Rust keeping its name: a `macro_rules!` or, where the macro is an expression whose
// arguments' types its uses fix, a `pub fn`.
extern const std::string MACRO_PROMPT;
std::string macro_message(const Skeleton& skeleton, const Inventory& inventory,
                          const InventoryIndex& index, const std::vector<std::string>& ids,
                          const std::string& callees);

// The macros of `rust` named in `names` (Rust names, a raw identifier's `r#` aside), by the name
// as asked: each `macro_rules!` with the `pub(crate) use` of it (added when the answer has
// none), or a function of that name, each with its attributes and comments.
std::map<std::string, std::string> split_macro_items(std::string_view rust,
                                                     const std::set<std::string>& names);

// What in the `macro_rules!` of `rust` still stands in for its translation, as stub_mark says of
// a function's body: "unimplemented!()" where its expansion calls that (or todo!()); none when it
// does not, or `rust` holds no macro_rules.
std::optional<std::string> macro_stub_mark(std::string_view rust);

}  // namespace tarnwick::project
