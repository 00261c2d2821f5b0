#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text helpers shared by the subsystems. Texts are UTF-8 throughout.
namespace tarnwick {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without White_Space characters at either end. Invalid UTF-8 is never trimmed.
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view bytes);

struct CodePoint {
  char32_t code;
  size_t length;  // in bytes
};

// The character that starts at byte `i` of `bytes`, or none when no valid UTF-8 sequence does.
std::optional<CodePoint> code_point_at(std::string_view bytes, size_t i);

// The code points of `bytes`, or none when it is not valid UTF-8.
std::optional<std::u32string> to_code_points(std::string_view bytes);

// `bytes` as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace tarnwick
