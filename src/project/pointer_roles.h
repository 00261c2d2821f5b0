#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "c/param_use.h"
#include "project/inventory.h"
#include "project/skeleton.h"

// Each pointer parameter's role in the Rust signature, from how the project's code uses it
// (c/param_use.h). The rules, with the C that triggers each, are in project/skeleton.h.
namespace tarnwick::project {

// What a pointer parameter points to, with typedefs resolved: `outside` a struct or union
// outside the project (`FILE`), which the crate declares opaque; `untranslated` any other type
// the mapping has no Rust for.
enum class Pointee { scalar, character, record, void_, pointer, outside, untranslated };

struct PointerRole {
  enum class Kind { raw, reference, slice, text, boxed } kind = Kind::raw;
  bool mut = false;
  bool optional = false;  // Option<..>: the body compares it with NULL
  int length = -1;        // a slice: the parameter that is its length (the Rust drops it)
  std::string why;        // raw: why the evidence does not decide, as a phrase
};

// The uses of each function's parameters (by Function::id) with what the project adds: a
// parameter handed to another of the project's functions is used as that function uses it
// (converted as it converts it, too), and `raw_because` says, per parameter ("" when nothing),
// what keeps it a raw pointer whatever its uses: it may overlap another parameter that is
// written (compared with it, or a call passes both the same memory).
struct ProjectUses {
  std::map<std::string, std::vector<c::PointerUse>> params;
  std::map<std::string, std::vector<std::string>> raw_because;
};
// A call through a function pointer hands it to each function of the project of that pointer's
// type that the project names as a value, as `type_key` names types (the crate's Rust of a
// function type or a pointer to one in a file, typedefs resolved: "" for no function type);
// to a function that is not known when none is, or one outside the project is of that type.
using TypeKey = std::function<std::string(const c::Type& type, const std::filesystem::path& file)>;
ProjectUses project_uses(const Inventory& inventory, const TypeKey& type_key);

// `f`'s type as a value: a function type.
c::Type function_type(const Function& f);

// The role of a parameter used as `use` that points to `pointee` (const when `pointee_const`);
// a non-empty `because` keeps it raw.
PointerRole pointer_role(const c::PointerUse& use, Pointee pointee, bool pointee_const,
                         const std::string& because);

// A `void *` parameter (`pointer`) that the body converts to one other pointer type and never
// to bytes is used as that type (const when either is): its use and type as that; nullopt when
// the conversion does not decide (`pointer` is no `void *`, or converted to several types).
struct TypedUse {
  c::PointerUse use;
  c::Type pointer;
};
std::optional<TypedUse> typed_use(const c::PointerUse& use, const c::Type& pointer);

// Whether a body does nothing with a pointer parameter (`(void)ctx;`, or never names it).
bool unused(const c::PointerUse& use);

// The role a parameter of a callback type takes from the roles its functions give it, as
// (function's name, role), every function the project names as a value of that type that uses
// it (all of them when none does): the role they agree on (slice, reference, ... and the same
// length, or none where a function does not bound it; a reference and a slice agree as the
// slice, whose length the reference's function is then given as well), written when any writes
// and optional when any compares it with NULL; else raw, saying which function disagrees.
PointerRole agreed_role(const std::vector<std::pair<std::string, PointerRole>>& roles);

// The report's lines for the parameters `skeleton` left raw pointers, in the inventory's order:
// "parse.c:42 `parse_line`: `ctx`: untyped memory (`void *`)".
std::vector<std::string> raw_pointer_lines(const Skeleton& skeleton, const Inventory& inventory);

// The share of the pointer parameters `skeleton` left raw: (raw, all pointers to data).
std::pair<size_t, size_t> raw_pointer_share(const Skeleton& skeleton, const Inventory& inventory);

}  // namespace tarnwick::project
