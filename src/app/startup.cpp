#include "app/startup.h"

#include "platform/process.h"
#include "usb/watcher.h"

namespace tarnwick {

void on_ready(AppHandle app) { usb::spawn_usb_watcher(std::move(app)); }

void on_quit() { platform::end_child_processes(); }

}  // namespace tarnwick
