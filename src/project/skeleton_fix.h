#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "project/skeleton.h"
#include "translate/model_client.h"
#include "translate/translate.h"

// Fixing the crate's skeleton before the units are translated: module by module, through the
// fix loop, until the crate compiles.
namespace tarnwick::project {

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
// into `skeleton`. Fails when the stop signal is requested ("stopped", kind stopped), a check
// cannot run, the model does not answer, or errors lie outside every module.
Result<SkeletonFixed> fix_skeleton(Skeleton& skeleton, const SkeletonFixing& how);

}  // namespace tarnwick::project
