#include "translate/rust_tokens.h"

#include <string>

namespace tarnwick::translate {
namespace {

bool word_start(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
bool word_char(unsigned char c) { return word_start(c) || (c >= '0' && c <= '9'); }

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
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
      } else if (s_.substr(i_, 2) == "//") {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (s_.substr(i_, 2) == "/*") {
        if (!block_comment()) return unterminated = true, out;
      } else if (c == '"') {
        if (!quoted(i_ + 1)) return unterminated = true, out;
        out.push_back({Token::literal, {}, line});
      } else if (c == '\'') {
        char_or_lifetime(out);
      } else if (c >= '0' && c <= '9') {
        while (i_ < s_.size() && word_char(static_cast<unsigned char>(s_[i_]))) ++i_;
        out.push_back({Token::literal, {}, line});
      } else if (word_start(c)) {
        if (const int kind = prefixed_literal(); kind != 0) {
          if (kind < 0) return unterminated = true, out;
          out.push_back({Token::literal, {}, line});
          continue;
        }
        size_t begin = i_;
        if (s_.substr(i_, 2) == "r#" && i_ + 2 < s_.size() &&
            word_start(static_cast<unsigned char>(s_[i_ + 2])))
          begin = i_ += 2;  // a raw identifier names the same thing
        while (i_ < s_.size() && word_char(static_cast<unsigned char>(s_[i_]))) ++i_;
        out.push_back({Token::word, s_.substr(begin, i_ - begin), line});
      } else {
        out.push_back({Token::punct, s_.substr(i_, 1), line});
        ++i_;
      }
    }
    return out;
  }

 private:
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
