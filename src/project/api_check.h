#pragma once

#include <map>
#include <string>
#include <vector>

#include "behaviour/check.h"
#include "project/project.h"
#include "project/run_context.h"

// A finished project's APIs checked as APIs: the functions of every unit and file read together
// and grouped as the check groups one file's (context sequences, handles), each group one call
// sequence, C against Rust.
namespace tarnwick::project {

// The check of a project's APIs, as RunOptions::check_apis takes it: every function of the
// units that compiled, from each of their C files, read and grouped together; each group run
// as one sequence and the other functions alone, in one run with the whole project's C linked
// and the Rust called as the skeleton declares it. A unit an API takes a function of gets the
// verdict of all its functions' lines. `options` gives the inputs, the seed and the compilers.
ApiCheck check_project_apis(const ProjectToCheck& project, const behaviour::CheckOptions& options);

// The run's side, once every unit is done and `crate` is the final crate: the run's check of the
// APIs, when it has one and the behaviour check is on; each member unit's record then gets its
// verdict, saved and told. Answers the APIs for the report.
std::vector<ApiVerdict> check_apis(const RunPlan& plan, Run& run,
                                   const std::map<std::string, std::string>& crate);

}  // namespace tarnwick::project
