#pragma once

#include "app/events.h"

namespace tarnwick::usb {

// Starts the drive watcher on a detached thread of its own; returns at once.
void spawn_usb_watcher(AppHandle app);

}  // namespace tarnwick::usb
