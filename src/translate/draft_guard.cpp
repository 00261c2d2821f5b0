#include "translate/draft_guard.h"

#include <array>
#include <vector>

namespace tarnwick::translate {
namespace {

// Built-in macros that read a file or the environment while compiling. Any mention counts:
// `use std::include_str as s;` and `m!(include_str)` reach them under another name.
constexpr std::array<std::string_view, 4> READING_MACROS = {"include", "include_str",
                                                            "include_bytes", "option_env"};

struct Token {
  enum Kind { word, punct, literal } kind;
  std::string_view text;  // a word without its `r#`
  int line;
};

bool word_start(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
bool word_char(unsigned char c) { return word_start(c) || (c >= '0' && c <= '9'); }

// Splits a draft into words, punctuation and literals, skipping white space and comments.
// `unterminated` is set when a comment or literal runs to the end.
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

bool is(const std::vector<Token>& t, size_t k, std::string_view punct) {
  return k < t.size() && t[k].kind == Token::punct && t[k].text == punct;
}

std::string found(std::string_view what, int line) {
  return "`" + std::string(what) + "` on line " + std::to_string(line);
}

}  // namespace

std::optional<std::string> compile_time_read(std::string_view rust) {
  bool unterminated = false;
  const std::vector<Token> t = Lexer(rust).tokens(unterminated);
  if (unterminated) return std::string("a comment or string that never ends");

  // Depth of each open attribute's brackets; attributes nest inside macro bodies.
  std::vector<int> attributes;
  bool in_use = false;  // inside a `use` declaration
  for (size_t k = 0; k < t.size(); ++k) {
    const Token& tok = t[k];
    if (tok.kind == Token::punct) {
      if (tok.text == ";") in_use = false;
      if (tok.text == "#") {
        const size_t open = is(t, k + 1, "!") ? k + 2 : k + 1;
        if (is(t, open, "[")) {
          // An attribute spelled through a macro variable can be anything, `path` included.
          if (is(t, open + 1, "$")) return found("#[$…]", tok.line);
          attributes.push_back(0);
          k = open - 1;  // the bracket itself opens the attribute below
        }
      } else if (!attributes.empty() && tok.text == "[") {
        ++attributes.back();
      } else if (!attributes.empty() && tok.text == "]") {
        if (--attributes.back() == 0) attributes.pop_back();
      } else if (!attributes.empty() && tok.text == "$") {
        return found("$ inside an attribute", tok.line);
      }
      continue;
    }
    if (tok.kind != Token::word) continue;
    if (tok.text == "use") in_use = true;
    for (std::string_view name : READING_MACROS)
      if (tok.text == name) return found(std::string(name) + "!", tok.line);
    // `env` is also the standard library's module: reached as `env::…`, or imported under its
    // own name, where any later use of the macro says `env` again.
    if (tok.text == "env" && !(is(t, k + 1, ":") && is(t, k + 2, ":")) &&
        !(in_use && !(k + 1 < t.size() && t[k + 1].text == "as")))
      return found("env!", tok.line);
    if (!attributes.empty() && tok.text == "path" && is(t, k + 1, "="))
      return found("#[path]", tok.line);
    if (!attributes.empty() && tok.text == "debugger_visualizer")
      return found("#[debugger_visualizer]", tok.line);
  }
  return std::nullopt;
}

std::string refused_draft_errors(const std::string& what) {
  return "error: this code was not compiled: it uses " + what +
         ", which reads a file or an environment variable while compiling. With no sandbox for "
         "the compiler on this computer, such code is never compiled. Write the content into "
         "the code instead of include!, include_str!, include_bytes!, env!, option_env!, "
         "#[path] or #[debugger_visualizer].\n";
}

}  // namespace tarnwick::translate
