#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/keyring.h"

// The hosted-mode API key: from the environment, from the desktop's keyring, or from the key
// file where no keyring answers. Every call may wait for the keyring (and its unlock prompt):
// none runs on the window's thread.
namespace tarnwick::keystore {

inline constexpr const char* KEY_FILE_NAME = "anthropic.key";

// The key's item in the keyring: the application id's schema, provider "anthropic".
platform::KeyringItem keyring_item();

// The key file in the application data folder; none when there is no such folder.
std::optional<std::filesystem::path> key_file_path();

// The key to use, trimmed: ANTHROPIC_API_KEY when it holds one, else the keyring's (a locked
// keyring shows its unlock prompt), else the key file's.
std::optional<std::string> lookup_key();

// Body of `save_key`: stores `key`, trimmed, in the keyring when one answers, and only once
// the keyring gives it back removes an old key file; with no keyring, as the key file. A
// keyring that refuses or fails leaves the old key where it was, and the error says so.
Status save_key(std::string_view key);

// Body of `has_key`: whether lookup_key would find a key, without asking to unlock.
bool has_key();

// Where the key is kept, for the settings panel: `place` is "keyring", "file" or "none", and
// `text` the one line that says it.
struct KeyPlace {
  std::string place;
  std::string text;
};
KeyPlace key_place();

}  // namespace tarnwick::keystore
