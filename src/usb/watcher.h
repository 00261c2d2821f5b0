#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "base/events.h"

// The drive watcher: polls the attached media and scans each drive that appears.
namespace tarnwick::usb {

inline constexpr std::chrono::nanoseconds USB_POLL_INTERVAL = std::chrono::seconds(2);

// The roots of the drives present now.
using DriveProbe = std::function<std::set<std::string>()>;
// Scans one newly present root, to completion.
using DriveScan = std::function<void(const std::string& root)>;

// The watch loop. Takes a baseline (drives present at the start are never scanned), then, for
// as long as `keep_polling` says so before each cycle: sleeps `interval`, probes, and scans
// every root absent at the previous probe, one after the other.
void watch_drives(const DriveProbe& probe, const DriveScan& scan, std::chrono::nanoseconds interval,
                  const std::function<bool()>& keep_polling);

// Starts the drive watcher on a detached thread of its own; returns at once.
void spawn_usb_watcher(AppHandle app);

}  // namespace tarnwick::usb
