#pragma once

#include "behaviour/check.h"
#include "project/project.h"

namespace tarnwick::project {

// The behaviour check of one unit, as RunOptions::check_unit takes it: each of the unit's
// functions against its C, built from the project's own file with that file's include paths
// and defines and with the files that hold what it calls, in a scratch crate of its own.
// `options` gives the inputs per function, the seed and the compilers; the run's stop signal
// stops it.
BehaviourVerdict check_unit_behaviour(const UnitToCheck& unit,
                                      const behaviour::CheckOptions& options);

}  // namespace tarnwick::project
