#pragma once

#include "base/events.h"

namespace tarnwick {

// The set-up step: runs once, on the main thread, after the main window exists, and starts
// the background work.
void on_ready(AppHandle app);

}  // namespace tarnwick
