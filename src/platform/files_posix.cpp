#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/descriptor.h"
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

// The names in the open folder `dir` but "." and "..", into `names`. False (errno set) when it
// cannot be read.
bool names_in(int dir, std::vector<std::string>& names) {
  const int copy = ::dup(dir);
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!d) {
    const int err = errno;
    if (copy >= 0) ::close(copy);
    errno = err;
    return false;
  }
  ::rewinddir(d);  // the copy shares the original's place in the folder
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  errno = err;
  return err == 0;
}

void empty_and_close(int dir);

// Removes the entry `name` of the open folder `dir` (or the path `name` with AT_FDCWD), a folder
// with everything in it, never through a link. 0, or the errno of what failed.
int remove_entry(int dir, const char* name) {
  if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR) return errno;
  const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return errno;
  empty_and_close(sub);
  if (::unlinkat(dir, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Removes everything in the open folder `dir`, never through a link; closes `dir`.
void empty_and_close(int dir) {
  ::fchmod(dir, 0700);  // a folder left read-only still gives up its entries
  std::vector<std::string> names;
  names_in(dir, names);
  for (const std::string& name : names) remove_entry(dir, name.c_str());
  ::close(dir);
}

// What an entry is when it is neither a folder nor a regular file; null when it is one of them.
const char* odd_kind(mode_t mode) {
  if (S_ISDIR(mode) || S_ISREG(mode)) return nullptr;
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "neither a file nor a folder";
}

// One call on an entry beneath a root, and the line of why it failed.
class Call {
 public:
  Call(const std::filesystem::path& root, const std::filesystem::path& relative, const char* verb,
       bool follow_root = true)
      : root(root), relative(relative), follow_root(follow_root), verb_(verb) {}

  // Each of these records why the call failed, and answers false.
  bool fail(const std::string& why) {
    return say("Could not " + std::string(verb_) + " " + (root / relative).string() + ": " + why,
               false);
  }
  bool fail(int errnum) { return fail(error_description(errnum)); }
  bool refuse(const std::filesystem::path& entry, const char* kind) {
    return say((root / entry).string() + " is " + kind +
                   "; Tarnwick reads and writes only plain files and folders in " + root.string() +
                   ".",
               true);
  }
  bool too_large(std::uintmax_t limit) {
    return say((root / relative).string() + " is larger than " + size_text(limit) +
                   ", more than Tarnwick reads of a file in " + root.string() + ".",
               true);
  }
  bool not_a_file(const std::filesystem::path& entry) {
    return say((root / entry).string() + " is a folder where Tarnwick keeps a file.", false);
  }

  bool failed() const { return !line_.empty(); }
  bool refused() const { return refused_; }
  Failure failure() const { return Failure{line_}; }
  template <class T>
  Result<T> or_failure(T value) const {
    if (failed()) return failure();
    return value;
  }

  const std::filesystem::path& root;
  const std::filesystem::path& relative;
  const bool follow_root;

 private:
  bool say(std::string line, bool refused) {
    line_ = std::move(line);
    refused_ = refused;
    return false;
  }
  const char* verb_;
  std::string line_;
  bool refused_ = false;
};

// Whether the call's path stays beneath its root (and names an entry, with `entry`).
bool valid(Call& call, bool entry) {
  const std::filesystem::path& r = call.relative;
  if (r.is_absolute() || (entry && (!r.has_filename() || r.filename() == ".")))
    return call.fail(EINVAL);
  for (const std::filesystem::path& part : r)
    if (part == "..") return call.fail(EINVAL);
  return true;
}

// Why the entry `name` of `dir` (`entry` beneath the root) could not be opened: what it is when
// it is no folder or regular file, else `errnum`. False.
bool not_opened(Call& call, int dir, const std::string& name, const std::filesystem::path& entry,
                int errnum) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    if (const char* kind = odd_kind(st.st_mode)) return call.refuse(entry, kind);
  return call.fail(errnum);
}

// What is at `name` in `dir`, a link not followed: true with `st` filled; false when nothing is
// (the call has not failed) or it cannot be looked at.
bool look(Call& call, int dir, const std::string& name, struct stat& st) {
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOENT) call.fail(errno);
  return false;
}

// Whether `st`, of `entry` beneath the root, is a regular file; else the call fails, naming it.
bool regular(Call& call, const std::filesystem::path& entry, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return true;
  if (S_ISDIR(st.st_mode)) return call.not_a_file(entry);
  return call.refuse(entry, odd_kind(st.st_mode));
}

// Whether `name` in `dir`, the call's entry, is a regular file or nothing.
bool file_or_nothing(Call& call, int dir, const std::string& name) {
  struct stat st {};
  return look(call, dir, name, st) ? regular(call, call.relative, st) : !call.failed();
}

// The folder `folder` beneath the call's root (the root itself when empty), each step opened
// without following a link; with `create`, missing folders (the root too) are made owner-only.
// Invalid when it cannot be opened: the call has failed, or (never with `create`) a folder on the
// way is missing.
Descriptor open_folder(Call& call, const std::filesystem::path& folder, bool create) {
  const int root_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (call.follow_root ? 0 : O_NOFOLLOW);
  Descriptor at(::open(call.root.c_str(), root_flags));
  if (at.get() < 0 && errno == ENOENT && create && call.follow_root) {
    if (Status made = make_dirs(call.root); !made) {
      call.fail(made.error());
      return Descriptor();
    }
    at = Descriptor(::open(call.root.c_str(), root_flags));
  }
  if (at.get() < 0) {
    if (errno != ENOENT || create) call.fail(errno);
    return Descriptor();
  }
  std::filesystem::path so_far;
  for (const std::filesystem::path& part : folder) {
    if (part.empty() || part == ".") continue;
    so_far /= part;
    const auto open_part = [&] {
      return ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    };
    int fd = open_part();
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(at.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
        call.fail(errno);
        return Descriptor();
      }
      fd = open_part();
    }
    if (fd < 0) {
      if (errno != ENOENT || create) not_opened(call, at.get(), part, so_far, errno);
      return Descriptor();
    }
    at = Descriptor(fd);
  }
  return at;
}

// The folder that holds the call's entry; invalid as open_folder's.
Descriptor open_parent(Call& call, bool create) {
  if (!valid(call, true)) return Descriptor();
  return open_folder(call, call.relative.parent_path(), create);
}

// A fresh owner-only file in `dir` holding `content`, flushed to disk with `flush`, named after
// `name` with a random tail: its name, or empty when (recorded in `call`) it could not be made.
std::string write_temp(Call& call, int dir, const std::string& name, std::string_view content,
                       bool flush) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::string_view LETTERS =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = "." + name + ".";
    for (int i = 0; i < 6; ++i) temp += LETTERS[random() % LETTERS.size()];
    const int fd =
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      call.fail(errno);
      return "";
    }
    Status status = write_all(fd, content);
    if (status && flush && ::fsync(fd) != 0) status = os_failure(errno);
    if (::close(fd) != 0 && status) status = os_failure(errno);
    if (status) return temp;
    ::unlinkat(dir, temp.c_str(), 0);
    call.fail(status.error());
    return "";
  }
  call.fail(EEXIST);
  return "";
}

// The content of the call's file, at most `max_bytes` of it; none when there is no file or
// (recorded in `call`) it cannot be read.
std::optional<std::string> read_in(Call& call, std::uintmax_t max_bytes) {
  const Descriptor dir = open_parent(call, false);
  if (dir.get() < 0) return std::nullopt;
  const std::string name = call.relative.filename();
  struct stat st {};
  // Looked at before it is opened: opening a FIFO or a device may have effects of its own.
  if (!look(call, dir.get(), name, st) || !regular(call, call.relative, st)) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    call.too_large(max_bytes);
    return std::nullopt;
  }
  Descriptor file(
      ::openat(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno != ENOENT) not_opened(call, dir.get(), name, call.relative, errno);
    return std::nullopt;
  }
  // The name may have been pointed elsewhere since: only the open file counts.
  if (::fstat(file.get(), &st) != 0) {
    call.fail(errno);
    return std::nullopt;
  }
  if (!regular(call, call.relative, st)) return std::nullopt;
  std::string content;
  if (const int error = read_and_close(file.release(), content, max_bytes); error != 0) {
    call.fail(error);
    return std::nullopt;
  }
  if (content.size() > max_bytes) {
    call.too_large(max_bytes);
    return std::nullopt;
  }
  return content;
}

// Checks the entry `name` of `dir` (`entry` beneath the root) and everything in it; false when
// (recorded in `call`) something is refused or cannot be read.
bool check_entry(Call& call, int dir, const std::string& name, const std::filesystem::path& entry,
                 int depth) {
  constexpr int MAX_DEPTH = 32;
  struct stat st {};
  if (!look(call, dir, name, st)) return !call.failed();
  if (const char* kind = odd_kind(st.st_mode)) return call.refuse(entry, kind);
  if (!S_ISDIR(st.st_mode)) return true;
  if (depth == MAX_DEPTH) return call.fail(ELOOP);
  const Descriptor sub(
      ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.get() < 0) return errno == ENOENT || not_opened(call, dir, name, entry, errno);
  std::vector<std::string> names;
  if (!names_in(sub.get(), names)) return call.fail(errno);
  for (const std::string& n : names)
    if (!check_entry(call, sub.get(), n, entry / n, depth + 1)) return false;
  return true;
}

}  // namespace

Status write_file_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                          std::string_view content) {
  Call call(dir, relative, "write", false);
  const Descriptor at = open_parent(call, true);
  const std::string name = relative.filename();
  if (at.get() < 0 || !file_or_nothing(call, at.get(), name)) return call.failure();
  const Descriptor file(::openat(at.get(), name.c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                 0600));
  if (file.get() < 0) {
    not_opened(call, at.get(), name, relative, errno);
    return call.failure();
  }
  if (Status s = write_all(file.get(), content); !s) call.fail(s.error());
  return call.or_failure(std::monostate{});
}

BeneathRead read_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                         std::uintmax_t max_bytes) {
  using Kind = BeneathRead::Kind;
  Call call(root, relative, "read");
  std::optional<std::string> content = read_in(call, max_bytes);
  if (content) return {Kind::read, std::move(*content), {}};
  if (!call.failed()) return {Kind::missing, {}, {}};
  return {call.refused() ? Kind::refused : Kind::failed, {}, call.failure().text};
}

Status replace_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                       std::string_view content) {
  Call call(root, relative, "write");
  const Descriptor dir = open_parent(call, true);
  const std::string name = relative.filename();
  // What is there is replaced, never written through; still, only a file is.
  if (dir.get() < 0 || !file_or_nothing(call, dir.get(), name)) return call.failure();
  const std::string temp = write_temp(call, dir.get(), name, content, true);
  if (temp.empty()) return call.failure();
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
    call.fail(errno);
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return call.failure();
  }
  // Make the rename itself durable; the new content is already in place if this fails.
  ::fsync(dir.get());
  return ok_status();
}

Result<bool> create_whole_beneath(const std::filesystem::path& root,
                                  const std::filesystem::path& relative, std::string_view content,
                                  bool flush) {
  Call call(root, relative, "write");
  const Descriptor dir = open_parent(call, true);
  if (dir.get() < 0) return call.failure();
  const std::string name = relative.filename();
  const std::string temp = write_temp(call, dir.get(), name, content, flush);
  if (temp.empty()) return call.failure();
  // link(2) never replaces an existing name, so of two creators only one succeeds.
  const int linked = ::linkat(dir.get(), temp.c_str(), dir.get(), name.c_str(), 0);
  const int err = errno;
  ::unlinkat(dir.get(), temp.c_str(), 0);
  if (linked == 0) {
    if (flush) ::fsync(dir.get());
    return true;
  }
  if (err == EEXIST) return false;
  call.fail(err);
  return call.failure();
}

Result<std::vector<std::string>> list_beneath(const std::filesystem::path& root,
                                              const std::filesystem::path& relative) {
  Call call(root, relative, "read");
  std::vector<std::string> files;
  const Descriptor dir = valid(call, false) ? open_folder(call, relative, false) : Descriptor();
  std::vector<std::string> names;
  if (dir.get() >= 0 && !names_in(dir.get(), names)) call.fail(errno);
  for (const std::string& name : names) {
    struct stat st {};
    if (look(call, dir.get(), name, st) && !regular(call, relative / name, st)) break;
    if (call.failed()) break;
    if (S_ISREG(st.st_mode)) files.push_back(name);  // else gone since it was listed
  }
  std::sort(files.begin(), files.end());
  return call.or_failure(std::move(files));
}

Result<bool> file_beneath(const std::filesystem::path& root,
                          const std::filesystem::path& relative) {
  Call call(root, relative, "read");
  const Descriptor dir = open_parent(call, false);
  struct stat st {};
  const bool there = dir.get() >= 0 && look(call, dir.get(), relative.filename(), st) &&
                     regular(call, relative, st);
  return call.or_failure(there);
}

Status check_beneath(const std::filesystem::path& root, const std::filesystem::path& relative) {
  Call call(root, relative, "read");
  const Descriptor dir = open_parent(call, false);
  if (dir.get() >= 0) check_entry(call, dir.get(), relative.filename(), relative, 0);
  return call.or_failure(std::monostate{});
}

Status remove_beneath(const std::filesystem::path& root, const std::filesystem::path& relative) {
  Call call(root, relative, "remove");
  const Descriptor dir = open_parent(call, false);
  if (dir.get() >= 0)
    if (const int err = remove_entry(dir.get(), relative.filename().c_str()); err != 0)
      call.fail(err);
  return call.or_failure(std::monostate{});
}

Status remove_tree(const std::filesystem::path& path) {
  if (const int err = remove_entry(AT_FDCWD, path.c_str()); err != 0) return os_failure(err);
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
