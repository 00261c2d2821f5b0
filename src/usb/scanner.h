#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/result.h"

// The legacy-source scanner: C and C++ files in a new drive's root folder, offered to the page.
namespace tarnwick::usb {

inline constexpr std::array<std::string_view, 3> USB_SOURCE_EXTENSIONS = {"c", "cpp", "cc"};
inline constexpr std::size_t USB_MAX_FILES = 40;
inline constexpr std::uintmax_t USB_MAX_FILE_BYTES = 2'097'152;
inline constexpr const char* USB_CODE_FOUND_EVENT = "usb-code-found";
// Contents travel in the event up to this many bytes in all; the other files are offered by
// name and read when the page asks for one (read_offered_file), so a drive full of large files
// costs neither the application nor the page hundreds of megabytes.
inline constexpr std::size_t USB_INLINE_BYTES = 512 * 1024;

// One collected file; members serialise in this order.
struct UsbFile {
  std::string name;     // "file" when the name is not valid UTF-8
  std::string path;     // mount point, "/", name; invalid UTF-8 replaced by U+FFFD
  std::string content;  // the file's bytes unchanged, valid UTF-8
};

// The payload of one `usb-code-found` event.
struct UsbPayload {
  std::string mount;
  std::vector<UsbFile> files;
};

// One accepted file, as the scanner found it.
struct FoundFile {
  UsbFile file;       // its content empty when deferred
  std::string full;   // its path as the file system knows it, raw bytes
  std::string drive;  // the real path of the drive's root
  bool deferred;      // its content did not fit and is read on request
};

// The accepted source files lying directly in `root`, in listing order, at most
// USB_MAX_FILES. Each file's content is kept while the contents kept so far, its own included,
// stay within `inline_bytes`; the others are deferred. Never fails: anything unreadable is
// left out.
std::vector<FoundFile> find_usb_files(const std::string& root, std::size_t inline_bytes);

// The same, every content kept.
std::vector<UsbFile> collect_usb_files(const std::string& root);

// The payload as compact JSON: {"mount":…,"files":[{"name":…,"path":…,"content":…},…]}.
// Every text in it must be valid UTF-8.
std::string usb_payload_json(const UsbPayload& payload);

// Collects the files of `root` and, when there are any, sends them to the page as one
// `usb-code-found` event, the contents past USB_INLINE_BYTES left empty; they become the files
// read_offered_file reads. Fails silently.
void scan_drive(const AppHandle& app, const std::string& root);

// The text of a file of the latest event, by its `path` there, read again with the same rules
// (a regular file on the drive, at most USB_MAX_FILE_BYTES, UTF-8). Fails with a one-line
// message for the user; a path that was not offered is refused.
Result<std::string> read_offered_file(const std::string& path);

}  // namespace tarnwick::usb
