#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mounts.h"

namespace tarnwick::platform {
namespace {

// The mount table writes blanks, tabs, line breaks and backslashes as `\` and three octal
// digits; anything else stands as itself.
std::string unescape_mount_field(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && is_octal(s[i + 1]) && is_octal(s[i + 2]) &&
        is_octal(s[i + 3])) {
      const int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      if (v <= 0xFF) {
        out.push_back(static_cast<char>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The fifth blank-separated field of a mountinfo line is the mount point.
std::optional<std::string_view> mount_point_field(std::string_view line) {
  for (int skip = 0; skip < 4; ++skip) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    line.remove_prefix(blank + 1);
  }
  const std::size_t end = line.find(' ');
  if (end == std::string_view::npos) return std::nullopt;  // options and fs type must follow
  return line.substr(0, end);
}

bool lies_below_media_folder(std::string_view mount_point) {
  for (std::string_view base : {"/media/", "/run/media/", "/mnt/"}) {
    if (mount_point.size() > base.size() && mount_point.substr(0, base.size()) == base) return true;
  }
  return false;
}

}  // namespace

std::set<std::string> parse_drive_roots(std::string_view mountinfo) {
  std::set<std::string> roots;
  while (!mountinfo.empty()) {
    const std::size_t end = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    const auto field = mount_point_field(line);
    if (!field) continue;
    std::string mount_point = unescape_mount_field(*field);
    // No path holds a NUL: the system would read such a name only up to it, another folder.
    if (mount_point.find('\0') != std::string::npos) continue;
    if (lies_below_media_folder(mount_point)) roots.insert(std::move(mount_point));
  }
  return roots;
}

std::set<std::string> list_drive_roots(const std::filesystem::path& mount_table) {
  std::ifstream in(mount_table, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_drive_roots(text.view());
}

std::optional<std::string> read_drive_file(const std::filesystem::path& path,
                                           std::uintmax_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // What was checked by name may have been swapped since; only the open file counts.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(std::min<std::uintmax_t>(st.st_size, max_bytes + 1));
  char buf[64 * 1024];
  bool failed = false;
  while (bytes.size() <= max_bytes) {
    const std::uintmax_t room = max_bytes + 1 - bytes.size();
    const ssize_t n = ::read(fd, buf, std::min<std::uintmax_t>(sizeof buf, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed || bytes.size() > max_bytes) return std::nullopt;
  return bytes;
}

}  // namespace tarnwick::platform
