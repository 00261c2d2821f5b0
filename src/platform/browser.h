#pragma once

#include <filesystem>
#include <string>

// Hands addresses and folders to the desktop: web pages to the user's browser, folders to
// the file manager.
namespace tarnwick::platform {

// Starts the desktop's opener (`xdg-open`, found on the search path) with `url` as its one
// argument, without a shell and without waiting for it. True when the opener was started;
// the finished process is reaped in the background.
bool launch_browser(const std::string& url);

// Starts the same opener with the folder `dir` (an absolute path) as its one argument, so the
// desktop shows it in the file manager. True when the opener was started.
bool launch_folder(const std::filesystem::path& dir);

// Starts the same opener with the file `file` (an absolute path) as its one argument, so the
// desktop opens it with the user's application for its type. True when the opener was started.
bool launch_file(const std::filesystem::path& file);

}  // namespace tarnwick::platform
