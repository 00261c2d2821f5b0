#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/process.h"
#include "translate/scratch.h"

namespace tarnwick::translate {

Status ensure_private_dir(const std::filesystem::path& dir) {
  if (Status s = platform::make_dirs(dir.parent_path()); !s) return s;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Failure{platform::error_description(errno)};
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return Failure{platform::error_description(errno)};
  const std::string name = dir.string();
  if (S_ISLNK(st.st_mode)) return Failure{name + " is a symbolic link"};
  if (!S_ISDIR(st.st_mode)) return Failure{name + " is not a folder"};
  if (st.st_uid != ::geteuid()) return Failure{name + " belongs to another user"};
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return Failure{name + " is writable by other users"};
  return ok_status();
}

}  // namespace tarnwick::translate
