#include "platform/graphics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace tarnwick::platform {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    // Opening is the test that counts: the node may belong to a group this user is not in.
    const int fd = open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st {};
    const bool device = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
    close(fd);
    if (device) return true;
  }
  return false;
}

}  // namespace tarnwick::platform
