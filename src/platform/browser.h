#pragma once

#include <string>

// Opens an address in the user's web browser.
namespace tarnwick::platform {

// Starts the desktop's opener (`xdg-open`, found on the search path) with `url` as its one
// argument, without a shell and without waiting for it. True when the opener was started;
// the finished process is reaped in the background.
bool launch_browser(const std::string& url);

}  // namespace tarnwick::platform
