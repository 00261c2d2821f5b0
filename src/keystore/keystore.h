#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

// The hosted-mode API key: from the environment, or from the key file.
namespace tarnwick::keystore {

inline constexpr const char* KEY_FILE_NAME = "anthropic.key";

// The key file in the application data folder; none when there is no such folder.
std::optional<std::filesystem::path> key_file_path();

// The key to use: ANTHROPIC_API_KEY when it holds one, else the key file's content, trimmed.
std::optional<std::string> lookup_key();

// Body of `save_key`: stores `key`, trimmed, as the key file.
Status save_key(std::string_view key);

// Body of `has_key`.
bool has_key();

}  // namespace tarnwick::keystore
