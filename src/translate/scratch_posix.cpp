#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "platform/process.h"
#include "translate/scratch.h"

namespace tarnwick::translate {
namespace {

Failure os_failure() { return Failure{platform::error_description(errno)}; }

// Why nobody but this user (or root, above the crate) can change `dir`, or what is wrong.
Status only_ours(const std::filesystem::path& dir, bool root_may_own) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return os_failure();
  const std::string name = dir.string();
  if (S_ISLNK(st.st_mode)) return Failure{name + " is a symbolic link"};
  if (!S_ISDIR(st.st_mode)) return Failure{name + " is not a folder"};
  if (st.st_uid != ::geteuid() && !(root_may_own && st.st_uid == 0))
    return Failure{name + " belongs to another user"};
  // A sticky bit does not help: anyone may still create a .cargo folder in it.
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return Failure{name +
                   " is writable by other users, whose compiler settings there would apply; "
                   "set XDG_CACHE_HOME to a folder of your own"};
  return ok_status();
}

}  // namespace

Result<std::filesystem::path> ensure_private_dir(const std::filesystem::path& dir) {
  if (Status s = platform::make_dirs(dir.parent_path()); !s) return Failure{s.error()};
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure();
  if (Status s = only_ours(dir, false); !s) return Failure{s.error()};
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
  if (!real) return os_failure();
  const std::filesystem::path real_dir(real.get());
  for (std::filesystem::path above = real_dir.parent_path();; above = above.parent_path()) {
    if (Status s = only_ours(above, true); !s) return Failure{s.error()};
    if (above == above.root_path()) break;
  }
  return real_dir;
}

}  // namespace tarnwick::translate
