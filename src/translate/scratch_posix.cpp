/*
 * Makes and removes the per-run folders in which generated crates are checked. Creation first
 * proves the root private, sweeps leftovers once per process, then makes a randomly named folder
 * and holds a lock on it for the life of the owning object. That lock is how other processes tell
 * a live crate from an abandoned one, and a second lock on the root covers the gap between making
 * a folder and locking it. Files go in through write, which records each name so that stranger can
 * later spot entries that were not put there.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/process.h"
#include "translate/scratch.h"

namespace tarnwick::translate {
namespace fs = std::filesystem;
namespace {

// Reads errno, so it must come straight after the failing call, before another call can overwrite
// it.
Failure os_failure() {
  return Failure{platform::error_description(errno)};
}

constexpr const char* RUN_PREFIX = "run-";

// Why nobody but this user (or root, above the crate) can change `dir`, or what is wrong.
Status only_ours(const fs::path& dir, bool root_may_own) {
  struct stat st;
  // lstat does not follow a link in the last component, so the link itself is judged and not its
  // target.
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

// Gives -1 for a link or anything that is not a folder. O_CLOEXEC keeps the descriptor out of
// programs run later, which would otherwise hold the flock open after this process closes it.
int open_dir(const fs::path& dir) {
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A lock on the scratch folder itself: shared while a crate folder is made and locked,
// exclusive while leftovers are removed, so a crate is never removed before it is locked.
class RootLock {
 public:
  RootLock(const fs::path& root, int how) : fd_(open_dir(root)) {
    if (fd_ >= 0) ::flock(fd_, how);
  }
  ~RootLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

 private:
  int fd_;
};

}  // namespace

Result<fs::path> ensure_private_dir(const fs::path& dir) {
  if (Status s = platform::make_dirs(dir.parent_path()); !s) return Failure{s.error()};
  // An existing entry is accepted here because only_ours judges it next, whoever made it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return os_failure();
  if (Status s = only_ours(dir, false); !s) return Failure{s.error()};
  // Links among the parents are resolved first, so the walk upward checks the folders really in
  // use.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
  if (!real) return os_failure();
  const fs::path real_dir(real.get());
  for (fs::path above = real_dir.parent_path();; above = above.parent_path()) {
    if (Status s = only_ours(above, true); !s) return Failure{s.error()};
    // Tested after the check so that the root folder is checked too; its parent is itself, so the
    // loop would not end without this.
    if (above == above.root_path()) break;
  }
  return real_dir;
}

void remove_leftover_crates(const fs::path& root) {
  RootLock exclusive(root, LOCK_EX);
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(root, ec)) {
    const int fd = open_dir(e.path());
    // A crate folder whose lock is free belongs to no live crate; anything else is ours too.
    const bool free = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing drops the lock just taken, but the exclusive root lock still keeps new crates from
    // appearing before the removal.
    if (fd >= 0) ::close(fd);
    if (free) platform::remove_tree(e.path());
  }
}

Result<fs::path> sweep_scratch_crates(const fs::path& where) {
  Result<fs::path> root = ensure_private_dir(where);
  if (!root) return root;
  // One sweep per process, for the first root that passes, even if a later call names another.
  static std::once_flag swept;
  std::call_once(swept, [&] { remove_leftover_crates(root.value()); });
  return root;
}

Result<ScratchCrate> ScratchCrate::create(const fs::path& where) {
  const auto failed = [](const std::string& why) {
    return Failure{"Could not create scratch crate: " + why};
  };
  Result<fs::path> root = sweep_scratch_crates(where);
  if (!root) return failed(root.error());

  std::optional<ScratchCrate> crate;
  {
    RootLock shared(root.value(), LOCK_SH);
    std::string folder = (root.value() / (std::string(RUN_PREFIX) + "XXXXXX")).string();
    if (!::mkdtemp(folder.data())) return failed(platform::error_description(errno));
    const int lock = open_dir(folder);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      // The reason is saved before close and remove_tree can change errno.
      const std::string why = platform::error_description(errno);
      if (lock >= 0) ::close(lock);
      platform::remove_tree(folder);
      return failed(why);
    }
    // The temporary moved from here holds lock -1, so its destructor removes nothing. From now on
    // an early return destroys the crate and its folder with it.
    crate.emplace(ScratchCrate(folder, lock));
  }
  for (const fs::path& d : {crate->dir_, crate->dir_ / "target", crate->home_})
    if (::mkdir(d.c_str(), 0700) != 0) return failed(platform::error_description(errno));
  if (Status s = crate->write("Cargo.toml", SCRATCH_CARGO_TOML); !s)
    return Failure{"Could not write scratch Cargo.toml: " + s.error()};
  if (Status s = crate->write("Cargo.lock", SCRATCH_CARGO_LOCK); !s)
    return Failure{"Could not write scratch Cargo.lock: " + s.error()};
  if (Status s = crate->write("src/lib.rs", ""); !s)
    return Failure{"Could not init scratch lib.rs: " + s.error()};
  return std::move(*crate);
}

ScratchCrate::ScratchCrate(fs::path folder, int lock)
    : folder_(std::move(folder)), dir_(folder_ / "crate"), home_(folder_ / "home"), lock_(lock) {}

ScratchCrate::ScratchCrate(ScratchCrate&& other) noexcept
    : folder_(std::move(other.folder_)),
      dir_(std::move(other.dir_)),
      home_(std::move(other.home_)),
      lock_(std::exchange(other.lock_, -1)),
      written_(std::move(other.written_)) {}

ScratchCrate::~ScratchCrate() {
  if (lock_ < 0) return;
  // Removed while still locked, so a sweep elsewhere does not take the folder for a leftover
  // halfway.
  platform::remove_tree(folder_);
  ::close(lock_);
}

Status ScratchCrate::write(const fs::path& relative, std::string_view content) {
  Status s = platform::write_file_beneath(dir_, relative, content);
  // Normalised to match the paths stranger builds: "src/./lib.rs" is recorded as "src/lib.rs".
  if (s) written_.insert(relative.lexically_normal().string());
  return s;
}

std::optional<std::string> ScratchCrate::stranger() const {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir_, ec), end;
  if (ec) return dir_.string();
  for (; it != end; it.increment(ec)) {
    if (ec) return dir_.string();
    const std::string rel = it->path().lexically_relative(dir_).string();
    if (rel == "target") {
      it.disable_recursion_pending();
      continue;
    }
    // The link test comes first because is_directory and is_regular_file follow links.
    if (it->is_symlink() || !(it->is_directory() || it->is_regular_file())) return rel;
    if (it->is_regular_file()) {
      if (!written_.contains(rel)) return rel;
      continue;
    }
    // A folder is ours when something written lies inside it.
    const auto after = written_.lower_bound(rel + "/");
    // With "src/lib.rs" written, "src" looks up "src/" and finds it; an added folder "srcs" looks
    // up "srcs/", finds nothing with that prefix and is reported, even when empty.
    if (after == written_.end() || !after->starts_with(rel + "/")) return rel;
  }
  return std::nullopt;
}

}  // namespace tarnwick::translate
