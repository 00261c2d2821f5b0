#pragma once

// A small file system of a test's own, which it can fill or make read-only.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace tarnwick::testing {

// A tmpfs mounted on the new folder `path` with `options` (such as "size=64k,mode=0755"),
// unmounted when it goes. Mounting needs privileges: when it fails, mounted() is false and
// error() says why, for the test to skip.
class Tmpfs {
 public:
  Tmpfs(std::filesystem::path path, const std::string& options) : path_(std::move(path)) {
    std::filesystem::create_directory(path_);
    mounted_ = ::mount("tarnwick-test", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  ~Tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return path_; }
  // Empty, or why it could not be made read-only.
  std::string make_read_only() const {
    if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return {};
    return std::strerror(errno);
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace tarnwick::testing
