#pragma once

#include <cstdint>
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

// A size as the user is told of it: "2 GiB", "512 MiB", "64 KiB", "100 bytes", in the largest
// unit it is a whole number of.
std::string size_text(std::uint64_t bytes);

// `bytes` as UTF-8, each maximal invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Text from outside (a model's reply, a file's name, another machine's claim) as it may be shown
// on a terminal or written into a report: each control character written as rustc writes it
// ("\u{1b}"), so the text cannot move the cursor, colour or retitle the terminal, or show its
// line in another order. Control characters are C0 but tab, DEL, C1 and the bidirectional
// embeddings, overrides and isolates; a line feed stays one when `keep_line_feeds`. Invalid
// UTF-8 is replaced by U+FFFD (a lone byte 0x9B would start a control sequence on some
// terminals). A backslash is kept as it is: text escaped twice is the same as once.
std::string escape_controls(std::string_view text, bool keep_line_feeds);

// `bytes` as the body of a string literal of generated code, without its quotes: `"` and `\`
// escaped, line feed and tab as `\n` and `\t`, other control characters and DEL (and each byte
// from 0x80 up when `escape_high`) as `\xHH` in Rust, with NUL as `\0`, and as `\ooo` in C,
// where three octal digits end an escape that `\x` would let run on into the next hex digit.
enum class Literal { c, rust };
std::string literal_body(std::string_view bytes, Literal language, bool escape_high);

// `text` as it may stand in a comment of generated code, on one line and visible as it is:
// control characters (newlines among them), the line and paragraph separators and the
// characters that turn the direction of text escaped as rustc shows them (`\u{a}`,
// `\u{202e}`), each byte that is not UTF-8 as `\xe9`, and the `*/` and `/*` that would end or
// open a block comment as `*\u{2f}` and `/\u{2a}`.
std::string comment_text(std::string_view text);

}  // namespace tarnwick
