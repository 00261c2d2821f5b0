#include "usb/scanner.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/mounts.h"

namespace tarnwick::usb {
namespace fs = std::filesystem;
namespace {

// The part after the last dot; a name whose only dot leads it (".c") has none.
bool has_source_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(USB_SOURCE_EXTENSIONS.begin(), USB_SOURCE_EXTENSIONS.end(), ext) !=
         USB_SOURCE_EXTENSIONS.end();
}

bool lies_strictly_below(const fs::path& p, const fs::path& base) {
  auto [b, q] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  return b == base.end() && q != p.end();
}

}  // namespace

std::vector<UsbFile> collect_usb_files(const std::string& root) {
  std::vector<UsbFile> files;
  std::error_code ec;
  // The drive is untrusted: a link on it may only lead to another file on it, never to one
  // of the user's own files elsewhere.
  const fs::path drive = fs::canonical(root, ec);
  if (ec) return files;
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (files.size() >= USB_MAX_FILES) break;
    const std::string name = it->path().filename().native();
    const std::string full = root + "/" + name;

    std::error_code entry_ec;
    if (!fs::is_regular_file(fs::status(full, entry_ec)) || entry_ec) continue;
    if (!has_source_extension(name)) continue;
    const std::uintmax_t size = fs::file_size(full, entry_ec);
    if (entry_ec || size > USB_MAX_FILE_BYTES) continue;
    const fs::path target = fs::canonical(full, entry_ec);
    if (entry_ec || !lies_strictly_below(target, drive)) continue;
    auto content = platform::read_drive_file(target, USB_MAX_FILE_BYTES);
    if (!content || !is_valid_utf8(*content)) continue;

    files.push_back(
        UsbFile{is_valid_utf8(name) ? name : "file", to_utf8_lossy(full), std::move(*content)});
  }
  return files;
}

std::string usb_payload_json(const UsbPayload& payload) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const UsbFile& f : payload.files) {
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    file["name"] = f.name;
    file["path"] = f.path;
    file["content"] = f.content;
    files.push_back(std::move(file));
  }
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["mount"] = payload.mount;
  json["files"] = std::move(files);
  return json.dump();
}

void scan_drive(const AppHandle& app, const std::string& root) {
  std::vector<UsbFile> files = collect_usb_files(root);
  if (files.empty() || !app.emit) return;
  // A mount point is raw bytes; the page needs text, and every path already has this form.
  const UsbPayload payload{to_utf8_lossy(root), std::move(files)};
  try {
    app.emit(USB_CODE_FOUND_EVENT, usb_payload_json(payload));
  } catch (...) {
    // Delivery is not looked at; the watcher thread must survive whatever the shell did.
  }
}

}  // namespace tarnwick::usb
