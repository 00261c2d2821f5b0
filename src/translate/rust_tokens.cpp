#include "translate/rust_tokens.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "base/text.h"

namespace tarnwick::translate {
namespace {

// Unicode's Pattern_White_Space: what the compiler skips between tokens.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029;
}

struct XidRange {
  char32_t first, last;
  bool start;  // an identifier may start with these, not only go on with them
};
constexpr XidRange XID[] = {
#include "translate/xid_table.inc"
};

// The range of non-ASCII identifier characters that holds `c`, or null.
const XidRange* xid_range(char32_t c) {
  const XidRange* after = std::upper_bound(
      std::begin(XID), std::end(XID), c, [](char32_t c, const XidRange& r) { return c < r.first; });
  return after != std::begin(XID) && c <= (after - 1)->last ? after - 1 : nullptr;
}

bool is_word_start(char32_t c) {
  if (c < 0x80) return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const XidRange* r = xid_range(c);
  return r && r->start;
}
bool is_word_char(char32_t c) {
  if (c < 0x80) return is_word_start(c) || (c >= '0' && c <= '9');
  return xid_range(c) != nullptr;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  std::vector<Token> tokens(bool& unterminated) {
    std::vector<Token> out;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      const int line = line_;
      if (c == '\n') {
        ++line_;
        ++i_;
      } else if (const size_t n = char_at(i_, is_space)) {
        i_ += n;
      } else if (s_.substr(i_, 2) == "//") {
        const bool inner = s_.substr(i_, 3) == "//!";
        const bool outer = s_.substr(i_, 3) == "///" && s_.substr(i_, 4) != "////";
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        if (inner || outer) doc_attribute(out, inner, line);
      } else if (s_.substr(i_, 2) == "/*") {
        const bool inner = s_.substr(i_, 3) == "/*!";
        const bool outer =
            s_.substr(i_, 3) == "/**" && s_.substr(i_, 4) != "/***" && s_.substr(i_, 4) != "/**/";
        if (!block_comment()) return unterminated = true, out;
        if (inner || outer) doc_attribute(out, inner, line);
      } else if (c == '"') {
        if (!quoted(i_ + 1)) return unterminated = true, out;
        out.push_back({Token::literal, {}, line});
      } else if (c == '\'') {
        char_or_lifetime(out);
      } else if (c >= '0' && c <= '9') {
        while (const size_t n = char_at(i_, is_word_char)) i_ += n;
        out.push_back({Token::literal, {}, line});
      } else if (char_at(i_, is_word_start)) {
        if (const int kind = prefixed_literal(); kind != 0) {
          if (kind < 0) return unterminated = true, out;
          out.push_back({Token::literal, {}, line});
          continue;
        }
        size_t begin = i_;
        if (s_.substr(i_, 2) == "r#" && char_at(i_ + 2, is_word_start))
          begin = i_ += 2;  // a raw identifier names the same thing
        while (const size_t n = char_at(i_, is_word_char)) i_ += n;
        out.push_back({Token::word, s_.substr(begin, i_ - begin), line});
      } else if (c >= 0x80) {
        const std::optional<CodePoint> stray = code_point_at(s_, i_);
        const size_t n = stray ? stray->length : 1;
        out.push_back({Token::stray, s_.substr(i_, n), line});
        i_ += n;
      } else {
        out.push_back({Token::punct, s_.substr(i_, 1), line});
        ++i_;
      }
    }
    return out;
  }

 private:
  // The bytes of the character at `i` when `is` holds for it; 0 otherwise, and for a byte
  // that is not UTF-8.
  size_t char_at(size_t i, bool (*is)(char32_t)) const {
    const std::optional<CodePoint> c = code_point_at(s_, i);
    return c && is(c->code) ? c->length : 0;
  }

  // The attribute a doc comment stands for: `#[doc = "…"]`, or `#![doc = "…"]` for an inner one.
  static void doc_attribute(std::vector<Token>& out, bool inner, int line) {
    out.push_back({Token::punct, "#", line});
    if (inner) out.push_back({Token::punct, "!", line});
    out.push_back({Token::punct, "[", line});
    out.push_back({Token::word, "doc", line});
    out.push_back({Token::punct, "=", line});
    out.push_back({Token::literal, {}, line});
    out.push_back({Token::punct, "]", line});
  }

  // Nested, as the compiler reads them.
  bool block_comment() {
    int depth = 0;
    while (i_ < s_.size()) {
      if (s_.substr(i_, 2) == "/*") {
        ++depth, i_ += 2;
      } else if (s_.substr(i_, 2) == "*/") {
        i_ += 2;
        if (--depth == 0) return true;
      } else {
        if (s_[i_] == '\n') ++line_;
        ++i_;
      }
    }
    return false;
  }

  // A "…" literal whose body starts at `from`; backslash escapes the next character.
  bool quoted(size_t from) {
    for (i_ = from; i_ < s_.size(); ++i_) {
      if (s_[i_] == '\n') ++line_;
      if (s_[i_] == '\\') {
        if (i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++line_;
        ++i_;
      } else if (s_[i_] == '"') {
        ++i_;
        return true;
      }
    }
    return false;
  }

  // A raw literal r#…#"…"#…# whose first hash or quote is at `from`.
  bool raw(size_t from) {
    size_t hashes = 0;
    i_ = from;
    while (i_ < s_.size() && s_[i_] == '#') ++hashes, ++i_;
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    const std::string close = "\"" + std::string(hashes, '#');
    const size_t end = s_.find(close, i_ + 1);
    if (end == std::string_view::npos) return false;
    for (size_t k = i_; k < end; ++k) line_ += s_[k] == '\n';
    i_ = end + close.size();
    return true;
  }

  // b"…", br"…", c"…", cr"…", r"…", r#"…"# and b'…' at the cursor: 1 when one was read, 0
  // when there is none here, -1 when it never ends.
  int prefixed_literal() {
    size_t k = i_;
    if (s_[k] == 'b' || s_[k] == 'c') ++k;
    const bool is_raw = k < s_.size() && s_[k] == 'r';
    if (is_raw) ++k;
    if (k == i_ || k >= s_.size()) return 0;
    if (is_raw) {
      size_t q = k;
      while (q < s_.size() && s_[q] == '#') ++q;
      if (q >= s_.size() || s_[q] != '"') return 0;  // r#word is a raw identifier
      return raw(k) ? 1 : -1;
    }
    if (s_[k] == '"') return quoted(k + 1) ? 1 : -1;
    if (s_[i_] == 'b' && s_[k] == '\'') {
      i_ = k;
      std::vector<Token> ignored;
      char_or_lifetime(ignored);
      return 1;
    }
    return 0;
  }

  // 'x', '\n', '\u{…}' are literals; 'a alone is a lifetime or label. Anything else is read
  // as a lone quote, so no text is ever skipped on a guess.
  void char_or_lifetime(std::vector<Token>& out) {
    const size_t q = i_;
    if (q + 1 < s_.size() && s_[q + 1] == '\\') {
      for (size_t k = q + 3; k < s_.size() && k < q + 16 && s_[k] != '\n'; ++k) {
        if (s_[k] == '\'') {
          i_ = k + 1;
          out.push_back({Token::literal, {}, line_});
          return;
        }
      }
    } else if (q + 1 < s_.size() && s_[q + 1] != '\n') {
      const unsigned char lead = static_cast<unsigned char>(s_[q + 1]);
      const size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (q + 1 + width < s_.size() && s_[q + 1 + width] == '\'') {
        i_ = q + 2 + width;
        out.push_back({Token::literal, {}, line_});
        return;
      }
    }
    out.push_back({Token::punct, s_.substr(q, 1), line_});
    i_ = q + 1;
  }

  std::string_view s_;
  size_t i_ = 0;
  int line_ = 1;
};

}  // namespace

std::vector<Token> rust_tokens(std::string_view rust, bool& unterminated) {
  unterminated = false;
  return Lexer(rust).tokens(unterminated);
}

}  // namespace tarnwick::translate
