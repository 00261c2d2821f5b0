#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "project/inventory.h"

// The Rust crate laid out from a project's inventory: one module per C source file, the types
// of a header in that header's own module (one definition per type), and every function as a
// stub with the signature its translation must keep, so the crate compiles before any body is
// translated.
namespace tarnwick::project {

struct RustFunction {
  std::string id;         // the C function's id (Function::id)
  std::string module;     // the module it lives in
  std::string rust_name;  // a valid Rust name, unique in its module
  std::string signature;  // "pub fn parse_line(line: &str) -> i32"
  // The signature with `{ unimplemented!() }`, after a comment naming its C origin
  // ("// C: src/parse.c:42 parse_line").
  std::string stub;
};

struct RustModule {
  std::string name;              // a valid Rust name, unique in the crate: "parse", "util_h"
  std::filesystem::path origin;  // the C file or header it comes from
  // Everything but the functions: `use` lines, types, constants and globals, each after a
  // comment naming its C origin.
  std::string items;
  std::vector<std::string> functions;  // ids, in the C file's order
};

struct Skeleton {
  std::vector<RustModule> modules;                // in the order lib.rs declares them
  std::map<std::string, RustFunction> functions;  // by id
};

Skeleton make_skeleton(const Inventory& inventory);

// What the request for the functions `ids` carries beside their C: the Rust types, constants,
// globals and signatures they use, as Rust declarations.
std::string rust_context(const Skeleton& skeleton, const Inventory& inventory,
                         const std::vector<std::string>& ids);

// The crate's source files by path ("src/lib.rs", "src/parse.rs", ...): each function whose id
// is in `bodies` as that Rust item (the whole `pub fn`, as translated), every other one as its
// stub. lib.rs declares the modules.
std::map<std::string, std::string> crate_sources(const Skeleton& skeleton,
                                                 const std::map<std::string, std::string>& bodies);

// The same with `module`'s items replaced by `items` (a fix of its skeleton).
std::map<std::string, std::string> crate_sources(const Skeleton& skeleton,
                                                 const std::map<std::string, std::string>& bodies,
                                                 const std::map<std::string, std::string>& items);

}  // namespace tarnwick::project
