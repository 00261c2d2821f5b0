#pragma once

#include <functional>
#include <string>

namespace tarnwick {

// The running application as the core sees it: the one thing shared across threads.
// Copyable, and usable from any thread; the shell delivers each event to every page
// listening for it. An event sent while no page listens is dropped.
struct AppHandle {
  std::function<void(const std::string& event, const std::string& payload_json)> emit;
};

}  // namespace tarnwick
