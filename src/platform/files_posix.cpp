#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace tarnwick::platform {
namespace {

Failure os_failure(int errnum) {
  return Failure{error_description(errnum)};
}

Status write_all(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_failure(errno);
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

constexpr std::uintmax_t NO_LIMIT = UINTMAX_MAX - 1;

// Appends what `fd` holds to `out`, stopping once `out` holds more than `limit` bytes; closes
// `fd`. 0, or the errno of a failed read.
int read_and_close(int fd, std::string& out, std::uintmax_t limit) {
  char buf[64 * 1024];
  int error = 0;
  while (out.size() <= limit) {
    const std::uintmax_t room = limit + 1 - out.size();
    const ssize_t n = ::read(fd, buf, std::min<std::uintmax_t>(sizeof buf, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return error;
}

// Removes everything in the open folder `dir`, never through a link; closes `dir`.
void empty_and_close(int dir) {
  ::fchmod(dir, 0700);  // a folder left read-only still gives up its entries
  DIR* d = ::fdopendir(dir);
  if (!d) {
    ::close(dir);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const std::string& name : names) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    empty_and_close(sub);
    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(d);
}

}  // namespace

Status write_file_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                          std::string_view content) {
  if (relative.empty() || relative.is_absolute() || !relative.has_filename())
    return os_failure(EINVAL);
  for (const std::filesystem::path& part : relative)
    if (part == "..") return os_failure(EINVAL);
  int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) return os_failure(errno);
  for (const std::filesystem::path& part : relative.parent_path()) {
    if (part == "." || part.empty()) continue;
    if (::mkdirat(at, part.c_str(), 0700) != 0 && errno != EEXIST) {
      const int err = errno;
      ::close(at);
      return os_failure(err);
    }
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(at);
    if (next < 0) return os_failure(err);
    at = next;
  }
  const int fd = ::openat(at, relative.filename().c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int err = errno;
  ::close(at);
  if (fd < 0) return os_failure(err);
  Status status = write_all(fd, content);
  if (::close(fd) != 0 && status) status = os_failure(errno);
  return status;
}

Status remove_tree(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok_status();
  if (errno != EISDIR) return os_failure(errno);
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return os_failure(errno);
  empty_and_close(dir);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return os_failure(errno);
  return ok_status();
}

Status make_dirs(const std::filesystem::path& dir) {
  std::filesystem::path so_far;
  for (const std::filesystem::path& part : dir) {
    so_far /= part;
    if (part.empty() || part == so_far.root_path()) continue;
    if (::mkdir(so_far.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(so_far.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return os_failure(err == EEXIST ? ENOTDIR : err);
  }
  return ok_status();
}

Status write_file(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return os_failure(errno);
  Status status = write_all(fd, content);
  if (::close(fd) != 0 && status) status = os_failure(errno);
  return status;
}

Status replace_file(const std::filesystem::path& path, std::string_view content) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp creates the file owner-only (0600) and never opens an existing one.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  Status status = write_all(fd, content);
  if (status && ::fsync(fd) != 0) status = os_failure(errno);
  if (::close(fd) != 0 && status) status = os_failure(errno);
  if (status && ::rename(temp.c_str(), path.c_str()) != 0) status = os_failure(errno);
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }
  // Make the rename itself durable; the new content is already in place if this fails.
  if (const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  if (read_and_close(fd, content, NO_LIMIT) != 0) return std::nullopt;
  return content;
}

OwnFileRead read_own_file(const std::filesystem::path& path) {
  OwnFileRead result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.kind = errno == ENOENT ? OwnFileRead::Kind::missing : OwnFileRead::Kind::failed;
    result.error = error_description(errno);
    return result;
  }
  if (const int error = read_and_close(fd, result.content, NO_LIMIT); error != 0) {
    result.content.clear();
    result.error = error_description(error);
    return result;
  }
  result.kind = OwnFileRead::Kind::read;
  return result;
}

FolderLock::FolderLock(const std::filesystem::path& dir)
    : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

FolderLock::~FolderLock() {
  // Closing the descriptor lets the lock go.
  if (fd_ >= 0) ::close(fd_);
}

UserFileRead read_user_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  using Kind = UserFileRead::Kind;
  UserFileRead result;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    result.error = error_description(errno);
    return result;
  }
  // Refused by name first: opening a FIFO or a device may have effects of its own.
  if (!S_ISREG(st.st_mode)) return {Kind::not_regular, {}, {}};
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return {Kind::too_large, {}, {}};

  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.error = error_description(errno);
    return result;
  }
  // The name may have been pointed elsewhere since: only the open file counts.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {Kind::not_regular, {}, {}};
  }
  std::string bytes;
  if (const int error = read_and_close(fd, bytes, max_bytes); error != 0) {
    result.error = error_description(error);
    return result;
  }
  if (bytes.size() > max_bytes) return {Kind::too_large, {}, {}};
  return {Kind::read, std::move(bytes), {}};
}

Status write_new_file(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return os_failure(errno);
  Status status = write_all(fd, content);
  if (status && ::fsync(fd) != 0) status = os_failure(errno);
  if (::close(fd) != 0 && status) status = os_failure(errno);
  return status;
}

void sync_dir(const std::filesystem::path& dir) {
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

Result<bool> create_whole_file(const std::filesystem::path& path, std::string_view content,
                               bool flush) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  Status status = write_all(fd, content);
  if (status && flush && ::fsync(fd) != 0) status = os_failure(errno);
  if (::close(fd) != 0 && status) status = os_failure(errno);
  if (!status) {
    ::unlink(temp.c_str());
    return Failure{status.error()};
  }
  // link(2) never replaces an existing name, so of two creators only one succeeds.
  const int linked = ::link(temp.c_str(), path.c_str());
  const int err = errno;
  ::unlink(temp.c_str());
  if (linked == 0) {
    if (flush) sync_dir(path.parent_path());
    return true;
  }
  if (err == EEXIST) return false;
  return os_failure(err);
}

Result<bool> rename_if_there(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return os_failure(errno);
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

}  // namespace tarnwick::platform
