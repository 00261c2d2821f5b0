#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Whole-file work: the application's own private files, files the user picks to read, and
// files written for the user. Failures carry the system's description of the error.
namespace tarnwick::platform {

// Creates `dir` and its missing parents, each owner-only; an existing folder is fine.
Status make_dirs(const std::filesystem::path& dir);

// Writes `content` to the file at `relative` inside the folder `dir`, creating it (owner-only)
// and its missing folders, or truncating it. No link is followed on the way, at any step, `dir`
// included: a link, FIFO, socket or device where a folder or the file should be is refused, in
// the line of a refusal beneath a folder (below). `relative` may not climb out with "..".
Status write_file_beneath(const std::filesystem::path& dir, const std::filesystem::path& relative,
                          std::string_view content);

// Files beneath a folder that others may tamper with (an output folder shared on a cluster).
// `root` is opened as named, links followed (it is the caller's to name); from there each
// component of `relative` is opened with O_NOFOLLOW relative to the folder before it, missing
// folders made with mkdirat where a call writes, and every rename, link and removal is made
// relative to the folder's descriptor. `relative` may not be absolute or hold "..". Only folders
// and regular files are used beneath the root: a symbolic link, FIFO, socket or device on the
// way or at the end is refused before anything is opened through it, and so is a file over the
// size a read allows. A refusal is one line naming the entry by its path (root/relative) and
// saying what it is; every other failure is one line naming the file and the system's error.

// What reading a file beneath a folder gave.
struct BeneathRead {
  enum class Kind { read, missing, refused, failed };
  Kind kind = Kind::failed;
  std::string content;  // read: the whole file
  std::string error;    // refused, failed: the line
};

// The file at `relative`, whole, if it is a regular file of at most `max_bytes`. It is opened
// with O_NONBLOCK | O_NOCTTY and checked again once open, so a FIFO or device put there in the
// meantime is never waited on, and a file that grows is never read past `max_bytes` + 1 bytes.
BeneathRead read_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                         std::uintmax_t max_bytes);

// Replaces the file at `relative` with `content` atomically, its missing folders made owner-only:
// a fresh owner-only temporary file in its folder is written, flushed and renamed over it, and
// the folder flushed. On failure the temporary file is removed and the old file left as it was.
Status replace_beneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                       std::string_view content);

// Creates the file at `relative` holding `content`, whole from its first moment, unless
// something is there already: a temporary file in its folder is written and hard-linked to the
// name, which is atomic on local and network filesystems alike. With `flush` the file and the
// folder are flushed to disk too; without, the file may be lost in a power cut, never seen half
// written. True when it was created, false when the name was taken (by anything).
Result<bool> create_whole_beneath(const std::filesystem::path& root,
                                  const std::filesystem::path& relative, std::string_view content,
                                  bool flush = true);

// The names in the folder at `relative`, sorted; none when there is no such folder. Every entry
// must be a regular file: any other is refused (a folder fails), naming it.
Result<std::vector<std::string>> list_beneath(const std::filesystem::path& root,
                                              const std::filesystem::path& relative);

// Whether a regular file is at `relative` (false when nothing is); anything else fails.
Result<bool> file_beneath(const std::filesystem::path& root, const std::filesystem::path& relative);

// Checks the entry at `relative` and, for a folder, everything in it: only folders and regular
// files pass. Nothing there passes too.
Status check_beneath(const std::filesystem::path& root, const std::filesystem::path& relative);

// Removes the entry at `relative`, a folder with everything in it. No link is followed, there or
// inside: a link is removed itself. Gone already is fine.
Status remove_beneath(const std::filesystem::path& root, const std::filesystem::path& relative);

// Removes the file or folder at `path` with everything in it. Links inside are removed, never
// followed; nothing is done through a link at `path` itself but removing it. Gone already is fine.
Status remove_tree(const std::filesystem::path& path);

// Creates or truncates the file at `path` (owner-only when new) and writes `content`. A final
// symbolic link is not followed.
Status write_file(const std::filesystem::path& path, std::string_view content);

// Replaces the file at `path` with `content` atomically: a fresh owner-only temporary file in
// the same folder is written, flushed to disk and renamed over it. On failure the temporary
// file is removed and the old file is left as it was.
Status replace_file(const std::filesystem::path& path, std::string_view content);

// The whole content of the file at `path`, or none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// What reading one of the application's own files gave: its content, that there is none, or
// the system's description of why it could not be read.
struct OwnFileRead {
  enum class Kind { read, missing, failed };
  Kind kind = Kind::failed;
  std::string content;
  std::string error;
};
OwnFileRead read_own_file(const std::filesystem::path& path);

// An exclusive lock on the folder `dir`, taken by every process that edits a file in it the
// same way, so that one read-change-write ends before the next begins. Waits for the lock;
// held until the object goes. Without it (the folder cannot be opened) nothing is held.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& dir);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What reading a file the user picked gave.
struct UserFileRead {
  enum class Kind { read, not_regular, too_large, failed };
  Kind kind = Kind::failed;
  std::string content;  // read: the whole file, unchanged
  std::string error;    // failed: the system's description
};

// Reads the file at `path` whole, following links (the user picked it). Only a regular file
// of at most `max_bytes` is read: anything else is refused before it is opened, and again
// once open, so a FIFO or device is never waited on and a file that grows is never read past
// `max_bytes` + 1 bytes.
UserFileRead read_user_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Creates `path` as a new file (never an existing one) with the user's default permissions,
// writes `content` and flushes it to disk.
Status write_new_file(const std::filesystem::path& path, std::string_view content);

// Renames `from` to `to` in one step, replacing `to`. False when `from` is gone (someone else
// renamed or removed it first); fails on any other error.
Result<bool> rename_if_there(const std::filesystem::path& from, const std::filesystem::path& to);

// The name of this machine, as the network knows it.
std::string host_name();

// Flushes the entries of the folder `dir` (names created or renamed in it) to disk. Best
// effort: a failure is not reported.
void sync_dir(const std::filesystem::path& dir);

}  // namespace tarnwick::platform
