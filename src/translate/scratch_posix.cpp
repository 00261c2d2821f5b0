#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"
#include "translate/scratch.h"

namespace tarnwick::translate {
namespace {

Failure os_failure(int errnum) {
  return Failure{platform::error_description(errnum)};
}

// mkdir that treats an existing folder (or a link to one) as success.
Status make_one_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return ok_status();
  const int err = errno;
  struct stat st;
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok_status();
  if (err == EEXIST) return Failure{dir.string() + " is not a folder"};
  return os_failure(err);
}

}  // namespace

Status ensure_dir(const std::filesystem::path& dir) {
  std::filesystem::path so_far;
  for (const std::filesystem::path& part : dir) {
    so_far /= part;
    if (part == so_far.root_path() || part.empty()) continue;
    if (Status s = make_one_dir(so_far); !s) return s;
  }
  return ok_status();
}

Status ensure_private_dir(const std::filesystem::path& dir) {
  if (Status s = ensure_dir(dir.parent_path()); !s) return s;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return os_failure(errno);
  const std::string name = dir.string();
  if (S_ISLNK(st.st_mode)) return Failure{name + " is a symbolic link"};
  if (!S_ISDIR(st.st_mode)) return Failure{name + " is not a folder"};
  if (st.st_uid != ::geteuid()) return Failure{name + " belongs to another user"};
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Failure{name + " is writable by other users"};
  return ok_status();
}

Status write_whole_file(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return os_failure(errno);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return os_failure(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return os_failure(errno);
  return ok_status();
}

}  // namespace tarnwick::translate
