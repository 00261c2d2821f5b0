#pragma once

#include <map>
#include <string>
#include <vector>

#include "behaviour/check.h"
#include "behaviour/signatures.h"

// The structs and unions of a translation's Rust, and the C types' Rust names found among them:
// what the behaviour check's drivers need to build and take the Rust's values.
namespace tarnwick::behaviour {

// By each struct's (or union's) path in the crate ("parse::state"), its field names in order.
using Structs = std::map<std::string, std::vector<std::string>>;

// The structs and the unions of the crate, each with its fields.
struct RustRecords {
  Structs structs, unions;
};

// Those of `lib` (lib.rs, without its header), then those of the options' other files under
// their module paths.
RustRecords crate_structs(const std::string& lib, const CheckOptions& options);

// Gives each struct in `t` its Rust name and field names from `rust`, each field under its C
// name or its snake_case form: the one `mapped` names where the options map types (a project's
// skeleton chose the names), else the C name or its CamelCase form, at the top level or by the
// last part of its path. A handle needs no fields (they are the Rust's own affair) and may be a
// union in the Rust. Empty when all are found; else what is missing.
std::string name_records(CType& t, const RustRecords& rust,
                         const std::map<std::string, std::string>& mapped);

// Gives the handle `t`, state the handle `t.inside` holds in a field, that field's Rust name,
// found as name_records finds fields; it stays empty where the Rust has no such field, and the
// check then reaches `t` through nothing.
void name_inside(CType& t, const RustRecords& rust,
                 const std::map<std::string, std::string>& mapped);

}  // namespace tarnwick::behaviour
