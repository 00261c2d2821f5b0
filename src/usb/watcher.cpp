#include "usb/watcher.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/mounts.h"
#include "usb/scanner.h"

namespace tarnwick::usb {

void watch_drives(const DriveProbe& probe, const DriveScan& scan, std::chrono::nanoseconds interval,
                  const std::function<bool()>& keep_polling) {
  std::set<std::string> known_roots = probe();
  while (keep_polling()) {
    // The sleep starts after the previous cycle, scans included, has finished.
    std::this_thread::sleep_for(interval);
    std::set<std::string> current = probe();
    for (const std::string& root : current) {
      if (!known_roots.contains(root)) scan(root);
    }
    known_roots = std::move(current);
  }
}

void spawn_usb_watcher(AppHandle app) {
  try {
    std::thread([app = std::move(app)] {
      watch_drives([] { return platform::list_drive_roots(); },
                   [&app](const std::string& root) { scan_drive(app, root); }, USB_POLL_INTERVAL,
                   [] { return true; });
    }).detach();
  } catch (const std::system_error& e) {
    // Without its watcher the application would silently miss every drive: start-up stops.
    std::fprintf(stderr, "unable to create the drive watcher thread: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}

}  // namespace tarnwick::usb
