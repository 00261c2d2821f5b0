#include "base/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace tarnwick {
namespace {

struct Decoded {
  char32_t code;
  size_t length;  // bytes taken; 0 when the sequence at the position is invalid
};

// Length of the longest valid prefix of a UTF-8 sequence starting at `i` (0 if none), with
// its code point. Follows the Unicode table of well-formed byte sequences.
Decoded decode_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = b(i);
  if (lead < 0x80) return {lead, 1};
  size_t need;
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k};  // truncated: k bytes form the invalid part
    const uint8_t c = b(i + k);
    if (c < lo || c > hi) return {0, k};
    lo = 0x80, hi = 0xBF;
    code = (code << 6) | (c & 0x3F);
  }
  return {code, need + 1};
}

// A decode result is valid when it took the whole sequence its lead byte announced.
bool valid(std::string_view s, size_t i, const Decoded& d) {
  const uint8_t lead = static_cast<uint8_t>(s[i]);
  const size_t want = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return d.length == want;
}

// Calls `take(code, bytes)` for each character of `s` in turn, and `take(U+FFFD, its UTF-8)`
// for each maximal invalid sequence.
template <typename Take>
void each_character_lossy(std::string_view s, Take take) {
  for (size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    if (valid(s, i, d)) {
      take(d.code, s.substr(i, d.length));
      i += d.length;
    } else {
      take(0xFFFD, "\xEF\xBF\xBD");
      i += d.length == 0 ? 1 : d.length;
    }
  }
}

bool is_control(char32_t c) {
  return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// `c` as rustc writes a character it will not show: "\u{1b}".
void append_escaped(std::string& out, char32_t c) {
  char escaped[16];
  std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
  out += escaped;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const Decoded d = decode_at(s, begin);
    if (!valid(s, begin, d) || !is_white_space(d.code)) break;
    begin += d.length;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character: at most three continuation bytes.
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80)
      --start;
    const Decoded d = decode_at(s, start);
    if (!valid(s, start, d) || start + d.length != end || !is_white_space(d.code)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Runs of ASCII, eight bytes at a time: source files are mostly that.
    while (i + 8 <= bytes.size()) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    const Decoded d = decode_at(bytes, i);
    if (!valid(bytes, i, d)) return false;
    i += d.length;
  }
  return true;
}

std::optional<CodePoint> code_point_at(std::string_view bytes, size_t i) {
  if (i >= bytes.size()) return std::nullopt;
  const Decoded d = decode_at(bytes, i);
  if (!valid(bytes, i, d)) return std::nullopt;
  return CodePoint{d.code, d.length};
}

std::optional<std::u32string> to_code_points(std::string_view bytes) {
  std::u32string out;
  for (size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (!valid(bytes, i, d)) return std::nullopt;
    out.push_back(d.code);
    i += d.length;
  }
  return out;
}

std::string size_text(std::uint64_t bytes) {
  for (const auto& [shift, unit] : {std::pair{30, " GiB"}, {20, " MiB"}, {10, " KiB"}})
    if (bytes >= (std::uint64_t{1} << shift) && bytes % (std::uint64_t{1} << shift) == 0)
      return std::to_string(bytes >> shift) + unit;
  return std::to_string(bytes) + " bytes";
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  each_character_lossy(bytes, [&](char32_t, std::string_view c) { out.append(c); });
  return out;
}

std::string escape_controls(std::string_view text, bool keep_line_feeds) {
  std::string out;
  out.reserve(text.size());
  each_character_lossy(text, [&](char32_t code, std::string_view c) {
    if (!is_control(code) || (keep_line_feeds && code == '\n'))
      out.append(c);
    else
      append_escaped(out, code);
  });
  return out;
}

std::string comment_text(std::string_view text) {
  // A comment escapes a tab too, and the line and paragraph separators and the marks that turn
  // the direction of text, which rustc refuses there.
  const auto hidden = [](char32_t c) {
    return is_control(c) || c == '\t' || c == 0x2028 || c == 0x2029 || c == 0x200E ||
           c == 0x200F || c == 0x061C;
  };
  std::string out;
  out.reserve(text.size());
  char buf[16];
  for (size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    const size_t length = valid(text, i, d) ? d.length : 0;
    if (length == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<uint8_t>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    const bool closes = d.code == '/' && !out.empty() && out.back() == '*';
    const bool opens = d.code == '*' && !out.empty() && out.back() == '/';
    if (hidden(d.code) || closes || opens) {
      append_escaped(out, d.code);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

std::string literal_body(std::string_view bytes, Literal language, bool escape_high) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0 && language == Literal::rust) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && escape_high)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, language == Literal::c ? "\\%03o" : "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tarnwick
