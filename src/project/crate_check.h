#pragma once

#include <map>
#include <string>

#include "base/result.h"
#include "project/project.h"
#include "project/run_context.h"
#include "translate/fix_loop.h"

// The checks of a project's crate: a unit's or the skeleton's, and the whole crate's at the end
// of a run.
namespace tarnwick::project {

// `cargo check` of `files` in `site`, as translate::check_files checks them: its errors are
// cargo's error diagnostics alone (all it said, when it failed with none).
Result<translate::Verdict> check_crate(translate::CheckSite& site,
                                       const std::map<std::string, std::string>& files);

// The end of a run, local or merged: the whole crate checked (a unit that breaks it goes back
// to its stub, with the reason, its record saved), written to the output folder, clippy on it
// in the sandbox, and the report.
Result<RunSummary> finish(const RunPlan& plan, Run& run);

}  // namespace tarnwick::project
