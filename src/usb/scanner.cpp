#include "usb/scanner.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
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

// The text of the accepted source file at `full`, a regular file lying on the drive whose real
// root is `drive`; none when it is not one, is too large or is not UTF-8.
std::optional<std::string> read_source(const std::string& full, const fs::path& drive) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(full, ec)) || ec) return std::nullopt;
  const std::uintmax_t size = fs::file_size(full, ec);
  if (ec || size > USB_MAX_FILE_BYTES) return std::nullopt;
  const fs::path target = fs::canonical(full, ec);
  if (ec || !lies_strictly_below(target, drive)) return std::nullopt;
  std::optional<std::string> content = platform::read_drive_file(target, USB_MAX_FILE_BYTES);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return content;
}

// The files the page was last offered, by the path it knows them by: only these may be read
// on its request.
struct Offered {
  std::string full;   // the path as the file system knows it
  std::string drive;  // the drive's real root
};
std::mutex offered_mutex;
std::map<std::string, Offered> offered;

}  // namespace

std::vector<FoundFile> find_usb_files(const std::string& root, std::size_t inline_bytes) {
  std::vector<FoundFile> found;
  std::error_code ec;
  // The drive is untrusted: a link on it may only lead to another file on it, never to one
  // of the user's own files elsewhere.
  const fs::path drive = fs::canonical(root, ec);
  if (ec) return found;
  std::size_t kept = 0;
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (found.size() >= USB_MAX_FILES) break;
    const std::string name = it->path().filename().native();
    const std::string full = root + "/" + name;
    if (!has_source_extension(name)) continue;
    std::optional<std::string> content = read_source(full, drive);
    if (!content) continue;

    FoundFile f{UsbFile{is_valid_utf8(name) ? name : "file", to_utf8_lossy(full), {}}, full,
                drive.native(), true};
    if (content->size() <= inline_bytes - std::min(kept, inline_bytes)) {
      kept += content->size();
      f.file.content = std::move(*content);
      f.deferred = false;
    }
    found.push_back(std::move(f));
  }
  return found;
}

std::vector<UsbFile> collect_usb_files(const std::string& root) {
  std::vector<UsbFile> files;
  for (FoundFile& f : find_usb_files(root, SIZE_MAX)) files.push_back(std::move(f.file));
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
  std::vector<FoundFile> found = find_usb_files(root, USB_INLINE_BYTES);
  if (found.empty() || !app.emit) return;
  // A mount point is raw bytes; the page needs text, and every path already has this form.
  UsbPayload payload{to_utf8_lossy(root), {}};
  {
    std::lock_guard lock(offered_mutex);
    offered.clear();
    for (FoundFile& f : found) {
      offered[f.file.path] = Offered{std::move(f.full), std::move(f.drive)};
      payload.files.push_back(std::move(f.file));
    }
  }
  try {
    app.emit(USB_CODE_FOUND_EVENT, usb_payload_json(payload));
  } catch (...) {
    // Delivery is not looked at; the watcher thread must survive whatever the shell did.
  }
}

Result<std::string> read_offered_file(const std::string& path) {
  Offered file;
  {
    std::lock_guard lock(offered_mutex);
    const auto it = offered.find(path);
    if (it == offered.end())
      return Failure{"Couldn't load that file: it is not among the files the drive offered."};
    file = it->second;
  }
  std::optional<std::string> content = read_source(file.full, file.drive);
  if (!content) {
    const std::string name = fs::path(path).filename().string();
    return Failure{"Couldn't load " + name +
                   ": it is gone from the drive, or no longer a C or C++ text file of at most "
                   "2 MiB."};
  }
  return std::move(*content);
}

}  // namespace tarnwick::usb
