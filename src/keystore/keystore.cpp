#include "keystore/keystore.h"

#include <cstdlib>

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace tarnwick::keystore {
namespace {

// The trimmed text when it is valid UTF-8 and not blank.
std::optional<std::string> usable_key(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  const std::string_view key = trim(raw);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

}  // namespace

std::optional<std::filesystem::path> key_file_path() {
  auto dir = platform::app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / KEY_FILE_NAME;
}

std::optional<std::string> lookup_key() {
  if (const char* env = std::getenv("ANTHROPIC_API_KEY"))
    if (auto key = usable_key(env)) return key;
  const auto path = key_file_path();
  if (!path) return std::nullopt;
  const auto content = platform::read_file(*path);
  if (!content) return std::nullopt;
  return usable_key(*content);
}

Status save_key(std::string_view key) {
  const std::string_view trimmed = trim(key);
  if (trimmed.empty()) return Failure{"That key is empty."};
  const auto path = key_file_path();
  if (!path) return Failure{"Couldn't find a home directory."};
  if (Status s = platform::make_dirs(path->parent_path()); !s)
    return Failure{"Couldn't create config dir: " + s.error()};
  if (Status s = platform::replace_file(*path, trimmed); !s)
    return Failure{"Couldn't save key: " + s.error()};
  return ok_status();
}

bool has_key() {
  return lookup_key().has_value();
}

}  // namespace tarnwick::keystore
