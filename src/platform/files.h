#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// Whole-file work for the application's own private files. Failures carry the system's
// description of the error.
namespace tarnwick::platform {

// Creates `dir` and its missing parents, each owner-only; an existing folder is fine.
Status make_dirs(const std::filesystem::path& dir);

// Creates or truncates the file at `path` (owner-only when new) and writes `content`. A final
// symbolic link is not followed.
Status write_file(const std::filesystem::path& path, std::string_view content);

// Replaces the file at `path` with `content` atomically: a fresh owner-only temporary file in
// the same folder is written, flushed to disk and renamed over it. On failure the temporary
// file is removed and the old file is left as it was.
Status replace_file(const std::filesystem::path& path, std::string_view content);

// The whole content of the file at `path`, or none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace tarnwick::platform
