#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The pieces of a project's run that work on text alone.
namespace tarnwick::project {

// The top-level functions of `rust` named in `names`, each as the whole item: from the end of
// the item before it (so its attributes and comments come with it) to its closing brace. A name
// that is not there is missing from the answer; everything else in `rust` is left out.
std::map<std::string, std::string> split_items(std::string_view rust,
                                               const std::set<std::string>& names);

// The diagnostics in cargo's output that are errors, each whole, in order; warnings and the
// closing "could not compile" lines left out.
std::vector<std::string> error_blocks(std::string_view output);

// The errors of `output` by the module file they point at ("src/util.rs" gives "util"); errors
// without a module's file are under "".
std::map<std::string, std::string> errors_by_module(std::string_view output);

// `lib_rs` without the declarations of `modules` (`mod x;` or `pub mod x;`).
std::string without_modules(std::string_view lib_rs, const std::set<std::string>& modules);

}  // namespace tarnwick::project
