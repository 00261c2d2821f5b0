#include "platform/browser.h"

#include "platform/process.h"

namespace tarnwick::platform {

bool launch_browser(const std::string& url) {
  return start_detached("xdg-open", {url});
}

}  // namespace tarnwick::platform
