#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "usb/scanner.h"

// Legacy source files the user opens or drops on the window.
namespace tarnwick::files {

// A file is read under the same rules as a drive's files: a regular file, at most 2 MiB,
// valid UTF-8.
inline constexpr std::uintmax_t MAX_SOURCE_BYTES = usb::USB_MAX_FILE_BYTES;

struct SourceFile {
  std::string name;      // the file's name as text (invalid UTF-8 replaced by U+FFFD)
  std::string path;      // the path it was read from, as text
  std::string content;   // the file's bytes, unchanged
  std::string language;  // the source language its extension names; empty when none does
};

// The source language a file name's extension names ("C/C++", "COBOL", "Go" or "Python"),
// the extension's ASCII letters compared in any case; empty for any other extension.
std::string_view language_for(std::string_view file_name);

// Every extension language_for() knows, in lower case without the dot: "c", "h", "cob", ...
std::vector<std::string_view> source_extensions();

// Reads the file at `path` (links followed) under the reading rules. Fails with one line
// naming the file and saying why: it is missing or unreadable, not a regular file, larger
// than 2 MiB, not UTF-8 text, or empty.
Result<SourceFile> open_source_file(const std::filesystem::path& path);

}  // namespace tarnwick::files
