#include "usb/watcher.h"

namespace tarnwick::usb {

void spawn_usb_watcher(AppHandle) {}

}  // namespace tarnwick::usb
