#pragma once

#include "project/project.h"
#include "settings/settings.h"

namespace tarnwick::project {

// A project run's options as the settings give them, for the window and the command line alike:
// the behaviour check and its inputs, the prices, the translation's models, cargo and sandbox.
// The source, the output folder, the mode and the stop are the caller's to set.
RunOptions run_options(const settings::Settings& settings);

}  // namespace tarnwick::project
