#include "app/startup.h"

#include "usb/watcher.h"

namespace tarnwick {

void on_ready(AppHandle app) { usb::spawn_usb_watcher(std::move(app)); }

}  // namespace tarnwick
