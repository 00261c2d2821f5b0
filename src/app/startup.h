#pragma once

#include "base/events.h"

namespace tarnwick {

// The set-up step: runs once, on the main thread, after the main window exists, and starts
// the background work.
void on_ready(AppHandle app);

// Runs once, when the main window has closed and the application is about to end: ends every
// process it started (a check in progress), so none outlives it.
void on_quit();

}  // namespace tarnwick
