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

// `text` as it may stand in a comment of generated code, on one line and visible as it is:
// control characters (newlines among them), the line and paragraph separators and the
// characters that turn the direction of text escaped as rustc shows them (`\u{a}`,
// `\u{202e}`), each byte that is not UTF-8 as `\xe9`, and the `*/` and `/*` that would end or
// open a block comment as `*\u{2f}` and `/\u{2a}`.
std::string comment_text(std::string_view text);

}  // namespace tarnwick
