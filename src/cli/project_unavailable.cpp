// Stands in for the project run in a build that has none; see CMakeLists.txt.
#include "project/project.h"

namespace tarnwick::project {

const char* status_name(UnitStatus status) {
  static constexpr const char* NAMES[] = {"pending", "working",  "translated", "failed",
                                          "agrees",  "differs", "not checked"};
  return NAMES[static_cast<int>(status)];
}

Result<RunSummary> run_project(const RunOptions&, const std::function<void(const RunEvent&)>&) {
  return Failure{"This build of Tarnwick cannot translate whole projects yet."};
}

}  // namespace tarnwick::project
