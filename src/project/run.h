#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "project/skeleton.h"
#include "translate/model_client.h"
#include "translate/translate.h"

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

// How the skeleton is fixed: where it is checked and how the model is asked.
struct SkeletonFixing {
  const translate::TranslateConfig* config = nullptr;  // scratch folder, sandbox, stop signal
  std::string cargo;
  std::function<Result<translate::ModelReply>(const std::string& system, const std::string& user)>
      ask;
};

// What fixing the skeleton gave.
struct SkeletonFixed {
  std::map<std::string, std::string> fixes;   // module: the items that replaced its own
  std::map<std::string, std::string> broken;  // module: its last errors; left out of the crate
  std::uint64_t tokens_in = 0, tokens_out = 0;
};

// Makes the skeleton's crate pass `cargo check` in a scratch crate of its own: the first module
// with errors is sent to be fixed with its items and its errors, until it has had
// translate::MAX_ATTEMPTS checks with errors; a module still failing then is left out of the
// crate (lib.rs no longer declares it) and the check goes on with the rest. The fixes are put
// into `skeleton`. Fails when the stop signal is requested ("stopped"), a check cannot run, the
// model does not answer, or errors lie outside every module.
Result<SkeletonFixed> fix_skeleton(Skeleton& skeleton, const SkeletonFixing& how);

}  // namespace tarnwick::project
