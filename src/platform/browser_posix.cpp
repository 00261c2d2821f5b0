/*
 * Opens web addresses, folders and files alike by handing each to xdg-open through start_detached,
 * whose result goes straight back to the caller.
 */
#include "platform/browser.h"

#include "platform/process.h"

namespace tarnwick::platform {

bool launch_browser(const std::string& url) {
  return start_detached("xdg-open", {url});
}

bool launch_folder(const std::filesystem::path& dir) {
  return start_detached("xdg-open", {dir.string()});
}

bool launch_file(const std::filesystem::path& file) {
  return start_detached("xdg-open", {file.string()});
}

}  // namespace tarnwick::platform
