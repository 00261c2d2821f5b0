#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"

// The legacy-source scanner: C and C++ files in a new drive's root folder, offered to the page.
namespace tarnwick::usb {

inline constexpr std::array<std::string_view, 3> USB_SOURCE_EXTENSIONS = {"c", "cpp", "cc"};
inline constexpr std::size_t USB_MAX_FILES = 40;
inline constexpr std::uintmax_t USB_MAX_FILE_BYTES = 2'097'152;
inline constexpr const char* USB_CODE_FOUND_EVENT = "usb-code-found";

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

// The accepted source files lying directly in `root`, in listing order, at most
// USB_MAX_FILES. Never fails: anything unreadable is left out.
std::vector<UsbFile> collect_usb_files(const std::string& root);

// The payload as compact JSON: {"mount":…,"files":[{"name":…,"path":…,"content":…},…]}.
// Every text in it must be valid UTF-8.
std::string usb_payload_json(const UsbPayload& payload);

// Collects the files of `root` and, when there are any, sends them to the page as one
// `usb-code-found` event. Fails silently.
void scan_drive(const AppHandle& app, const std::string& root);

}  // namespace tarnwick::usb
