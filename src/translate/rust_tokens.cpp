#include "translate/rust_tokens.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "base/text.h"

namespace tarnwick::translate {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr char32_t END = 0x110000;       // past the last character
constexpr char32_t NOT_UTF8 = 0x110001;  // a byte that starts no UTF-8 sequence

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

bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char32_t c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_word_start(char32_t c) {
  if (c < 0x80) return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const XidRange* r = xid_range(c);
  return r && r->start;
}
bool is_word_char(char32_t c) {
  if (c < 0x80) return is_word_start(c) || is_digit(c);
  return xid_range(c) != nullptr;
}

// Punctuation the compiler makes tokens of; any other ASCII that is no white space starts none.
bool is_punct(char32_t c) {
  return c < 0x80 && std::string_view(";,.(){}[]@#~?:$=!<>-&|+*/^%").find(char(c)) != npos;
}

// What a quoted literal may hold depends on its kind: 'c', b'c', "s", b"s", c"s".
enum class Quoted { character, byte, string, byte_string, c_string };

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  RustTokens run() {
    // The compiler reads CR LF as LF, and rejects a lone CR in literals and doc comments.
    for (size_t k = s_.find('\r'); k != npos; k = s_.find('\r', k + 1))
      if (k + 1 == s_.size() || s_[k + 1] != '\n') {
        note("a carriage return without a line feed after it", k);
        break;
      }
    skip_shebang();
    // A file that starts with `---` holds a front matter the compiler skips, unlike the code
    // after a comment; code never starts with `-`.
    size_t first = i_;
    while (is_space(peek(first))) first = next(first);
    if (peek(first) == '-') note("front matter (`---`) at the start", first);
    while (i_ < s_.size()) {
      if (!token()) {
        if (out_.anomaly.empty()) out_.anomaly = "a comment or string that never ends";
        break;
      }
    }
    return std::move(out_);
  }

 private:
  CodePoint at(size_t i) const {
    if (i >= s_.size()) return {END, 0};
    const std::optional<CodePoint> c = code_point_at(s_, i);
    return c ? *c : CodePoint{NOT_UTF8, 1};
  }
  char32_t peek(size_t i) const { return at(i).code; }
  size_t next(size_t i) const { return i + at(i).length; }
  size_t past_word(size_t i) const {
    while (is_word_char(peek(i))) i = next(i);
    return i;
  }
  bool starts(size_t i, std::string_view with) const { return s_.substr(i, with.size()) == with; }

  int line_of(size_t pos) {
    if (pos < counted_) counted_ = 0, line_ = 1;
    line_ += static_cast<int>(std::count(s_.begin() + counted_, s_.begin() + pos, '\n'));
    counted_ = pos;
    return line_;
  }
  void note(const std::string& what, size_t pos) {
    if (out_.anomaly.empty()) out_.anomaly = what + " on line " + std::to_string(line_of(pos));
  }
  void emit(Token::Kind kind, size_t from, size_t to) {
    out_.tokens.push_back({kind, s_.substr(from, to - from), line_of(from)});
  }

  // 1 for `///` and `/**`, 2 for `//!` and `/*!`: the comment at `i` is a doc comment.
  int doc_style(size_t i) const {
    if (starts(i, "//!") || starts(i, "/*!")) return 2;
    if (starts(i, "///")) return starts(i, "////") ? 0 : 1;
    if (starts(i, "/**")) return starts(i, "/***") || starts(i, "/**/") ? 0 : 1;
    return 0;
  }
  // Past the block comment at `i`, nested ones within it; npos when it never ends.
  size_t block_end(size_t i) const {
    int depth = 0;
    while (i + 1 < s_.size()) {
      if (starts(i, "/*")) {
        ++depth, i += 2;
      } else if (starts(i, "*/")) {
        i += 2;
        if (--depth == 0) return i;
      } else {
        ++i;
      }
    }
    return npos;
  }
  // Past the comment at `i` (a block one that never ends reaches the end).
  size_t comment_end(size_t i) const {
    const size_t end = s_[i + 1] == '/' ? s_.find('\n', i) : block_end(i);
    return end == npos ? s_.size() : end;
  }

  // `#!` at the start that white space and plain comments do not part from a `[` is no inner
  // attribute: the compiler skips that first line.
  void skip_shebang() {
    if (!starts(0, "#!")) return;
    size_t k = 2;
    while (k < s_.size()) {
      if (is_space(peek(k)))
        k = next(k);
      else if ((starts(k, "//") || starts(k, "/*")) && doc_style(k) == 0)
        k = comment_end(k);
      else
        break;
    }
    if (!starts(k, "[")) i_ = std::min(s_.find('\n'), s_.size());
  }

  // The token at the cursor, or white space or a comment; false when it never ends.
  bool token() {
    const size_t start = i_;
    const char32_t c = peek(i_);
    if (is_space(c)) {
      i_ = next(i_);
    } else if (starts(i_, "//") || starts(i_, "/*")) {
      if (starts(i_, "/*") && block_end(i_) == npos) return false;
      i_ = comment_end(i_);
      if (const int style = doc_style(start)) doc_attribute(style == 2, start);
    } else if (c == '\'') {
      quote();
    } else if (c == '"') {
      return quoted(start, start, Quoted::string);
    } else if (is_digit(c)) {
      number();
    } else if (is_word_start(c)) {
      return word();
    } else if (is_punct(c)) {
      emit(Token::punct, start, ++i_);
    } else {
      i_ = next(i_);
      emit(Token::stray, start, i_);
    }
    return true;
  }

  // The attribute a doc comment stands for: `#[doc = "…"]`, or `#![doc = "…"]` for an inner one.
  void doc_attribute(bool inner, size_t comment) {
    const int line = line_of(comment);
    out_.tokens.push_back({Token::punct, "#", line});
    if (inner) out_.tokens.push_back({Token::punct, "!", line});
    out_.tokens.push_back({Token::punct, "[", line});
    out_.tokens.push_back({Token::word, "doc", line});
    out_.tokens.push_back({Token::punct, "=", line});
    emit(Token::literal, comment, i_);
    out_.tokens.push_back({Token::punct, "]", line});
  }

  // A word, a raw identifier, or a literal with a prefix: r"…", r#"…"#, b'…', b"…", br"…",
  // c"…", cr"…". False when the literal never ends.
  bool word() {
    const size_t start = i_;
    const size_t r = starts(i_, "b") || starts(i_, "c") ? i_ + 1 : i_;
    if (starts(r, "r\"") || starts(r, "r#")) {
      if (r == start && s_[r + 1] == '#' && is_word_start(peek(r + 2))) return raw_identifier();
      const Quoted kind = r == start         ? Quoted::string
                          : s_[start] == 'b' ? Quoted::byte_string
                                             : Quoted::c_string;
      return raw(start, r + 1, kind);
    }
    if (starts(start, "b'")) return quoted(start, start + 1, Quoted::byte);
    if (starts(start, "b\"")) return quoted(start, start + 1, Quoted::byte_string);
    if (starts(start, "c\"")) return quoted(start, start + 1, Quoted::c_string);
    i_ = past_word(start);
    // Edition 2021 keeps any word right before a quote or `#` for a literal's prefix.
    if (const char32_t after = peek(i_); after == '\'' || after == '"' || after == '#')
      note("an unknown prefix `" + std::string(s_.substr(start, i_ - start)) + "`", start);
    emit(Token::word, start, i_);
    return true;
  }

  bool raw_identifier() {
    const size_t start = i_;
    i_ = past_word(start + 2);
    const std::string_view name = s_.substr(start + 2, i_ - start - 2);
    if (name == "_" || name == "crate" || name == "self" || name == "super" || name == "Self")
      note("a raw identifier the compiler rejects (`r#" + std::string(name) + "`)", start);
    emit(Token::word, start + 2, i_);
    return true;
  }

  // The raw literal from `start` whose first hash or quote is at `from`. False when it never
  // ends.
  bool raw(size_t start, size_t from, Quoted kind) {
    size_t open = from;
    while (starts(open, "#")) ++open;
    const size_t hashes = open - from;
    if (!starts(open, "\"")) {
      note("a raw string whose `#`s no quote follows", start);
      emit(Token::word, start, from);  // and the `#`s are read on as punctuation
      i_ = from;
      return true;
    }
    if (hashes > 255) note("a raw string with more than 255 `#`s", start);
    const std::string close = "\"" + std::string(hashes, '#');
    const size_t end = s_.find(close, open + 1);
    if (end == npos) return false;
    for (size_t k = open + 1; k < end; k = next(k)) {
      const char32_t c = peek(k);
      if (kind == Quoted::byte_string && c >= 0x80)
        note("a character beyond ASCII in a byte string", k);
      if (kind == Quoted::c_string && c == 0) note("a null character in a C string", k);
    }
    i_ = end + close.size();
    literal_end(start);
    return true;
  }

  // 'x', 'a, 'a: and 'r#a at the quote, told apart as the compiler does: a quote, any one
  // character and a quote are a character literal; otherwise a quote and a word (or a digit)
  // are a lifetime or label, unless a quote follows the word.
  void quote() {
    const size_t q = i_;
    const CodePoint first = at(q + 1);
    if (peek(q + 1 + first.length) == '\'' ||
        !(is_word_start(first.code) || is_digit(first.code))) {
      quoted(q, q, Quoted::character);
      return;
    }
    const bool raw_name = first.code == 'r' && starts(q + 2, "#") && is_word_start(peek(q + 3));
    i_ = past_word(raw_name ? q + 3 : q + 1);
    if (peek(i_) == '\'') {
      note("a character literal that holds more than one character", q);
      if (raw_name) return emit(Token::lifetime, q, i_);  // the quote after it starts anew
      ++i_;
      return literal_end(q);
    }
    if (peek(i_) == '#' && !raw_name && !is_digit(first.code))
      note("an unknown prefix `" + std::string(s_.substr(q, i_ - q)) + "`", q);
    if (is_digit(first.code)) note("a lifetime that starts with a digit", q);
    emit(Token::lifetime, q, i_);
  }

  // The literal from `start` whose opening quote is at `open`: " ends a string at its first
  // quote without a backslash before it; ' ends a character at its next quote, unless a `/`, a
  // line break not followed by a quote, or the end comes first. False when a string never
  // ends.
  bool quoted(size_t start, size_t open, Quoted kind) {
    const bool single = kind == Quoted::character || kind == Quoted::byte;
    const CodePoint first = at(open + 1);
    size_t k = open + 1;
    if (single && first.code != '\\' && peek(open + 1 + first.length) == '\'') {
      k += first.length;
    } else {
      for (char32_t c = peek(k); c != (single ? U'\'' : U'"'); c = peek(k)) {
        if (c == END || (single && (c == '/' || (c == '\n' && peek(k + 1) != '\'')))) {
          if (!single) return false;
          note("an unpaired quote", open);  // the compiler gives up here
          emit(Token::punct, open, open + 1);
          i_ = open + 1;
          return true;
        }
        k = next(k);
        if (c == '\\' && (single || peek(k) == '\\' || peek(k) == '"')) k = next(k);
      }
    }
    check_body(open + 1, k, kind);
    i_ = k + 1;
    literal_end(start);
    return true;
  }

  // A suffix on a literal other than a number, which the compiler rejects wherever the
  // literal is used; then the literal's token.
  void literal_end(size_t start) {
    if (is_word_start(peek(i_))) {
      note("a suffix on a string or character literal", i_);
      i_ = past_word(i_);
    }
    emit(Token::literal, start, i_);
  }

  // Notes the first thing the compiler rejects in the body [from, to) of a quoted literal.
  void check_body(size_t from, size_t to, Quoted kind) {
    const bool single = kind == Quoted::character || kind == Quoted::byte;
    const bool bytes = kind == Quoted::byte || kind == Quoted::byte_string;
    size_t count = 0;
    for (size_t k = from; k < to; ++count) {
      const CodePoint c = at(k);
      if (c.code == '\\') {
        k = escape(k, kind);
        if (k == npos) return;
        continue;
      }
      if (single && (c.code == '\'' || c.code == '\n' || c.code == '\r' || c.code == '\t'))
        return note("a quote, tab or line break unescaped in a character literal", k);
      if (bytes && c.code >= 0x80) return note("a character beyond ASCII in a byte literal", k);
      if (kind == Quoted::c_string && c.code == 0) return note("a null character in a C string", k);
      k += c.length;
    }
    if (single && count == 0) note("an empty character literal", from - 1);
    if (single && count > 1)
      note("a character literal that holds more than one character", from - 1);
  }

  // Past the escape whose backslash is at `k`; npos, noted, when the compiler rejects it.
  size_t escape(size_t k, Quoted kind) {
    const bool ascii = kind == Quoted::character || kind == Quoted::string;
    const bool bytes = kind == Quoted::byte || kind == Quoted::byte_string;
    const char32_t e = peek(k + 1);
    size_t end = npos;
    char32_t value = 1;
    if (e == 'n' || e == 'r' || e == 't' || e == '\\' || e == '0' || e == '\'' || e == '"') {
      end = k + 2, value = e == '0' ? 0 : 1;
    } else if (e == 'x' && is_hex(peek(k + 2)) && is_hex(peek(k + 3))) {
      value = static_cast<char32_t>(std::stoul(std::string(s_.substr(k + 2, 2)), nullptr, 16));
      if (!ascii || value < 0x80) end = k + 4;
    } else if (e == 'u' && !bytes && starts(k + 2, "{") && is_hex(peek(k + 3))) {
      std::string digits;
      size_t j = k + 3;
      for (; is_hex(peek(j)) || peek(j) == '_'; ++j)
        if (s_[j] != '_') digits += s_[j];
      if (starts(j, "}") && digits.size() <= 6) {
        value = static_cast<char32_t>(std::stoul(digits, nullptr, 16));
        if (value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) end = j + 1;
      }
    } else if ((e == '\n' || starts(k + 1, "\r\n")) && kind != Quoted::character &&
               kind != Quoted::byte) {
      // A line continued: the line break and the white space after it are no part of it.
      end = k + 1;
      while (end < s_.size() && std::string_view(" \t\n\r").find(s_[end]) != npos) ++end;
    }
    if (end == npos) {
      const size_t brace = s_.find('}', k);
      const size_t shown = e == 'u' && brace < k + 12 ? brace + 1 - k : e == 'x' ? 4 : 2;
      note("an escape the compiler rejects (`" + std::string(s_.substr(k, shown)) + "`)", k);
    } else if (kind == Quoted::c_string && value == 0) {
      note("a null character in a C string", k);
    }
    return end;
  }

  // A number: 12, 0x1F_u8, 1.5e-3f64, and `1.` where `1..2` and `1.max(2)` are a number and
  // more.
  void number() {
    const size_t start = i_;
    const auto digits = [&](size_t k, bool hex, bool& any) {
      for (; is_digit(peek(k)) || (hex && is_hex(peek(k))) || peek(k) == '_'; ++k)
        any |= peek(k) != '_';
      return k;
    };
    bool any = false;
    size_t k = start + 1;
    const bool based = s_[start] == '0' && (starts(k, "b") || starts(k, "o") || starts(k, "x"));
    if (based) {
      k = digits(k + 1, s_[k] == 'x', any);
      if (!any) note("a number with no digits after its base", start);
    } else {
      k = digits(k, false, any);
    }
    bool is_float = false;
    const auto exponent = [&] {
      is_float = true;
      ++k;
      if (starts(k, "+") || starts(k, "-")) ++k;
      bool exponent_digits = false;
      k = digits(k, false, exponent_digits);
      if (!exponent_digits) note("an exponent with no digits", start);
    };
    if (any || !based) {
      if (starts(k, ".") && peek(k + 1) != '.' && !is_word_start(peek(k + 1))) {
        is_float = true;
        if (is_digit(peek(++k))) {
          k = digits(k, false, any);
          if (starts(k, "e") || starts(k, "E")) exponent();
        }
      } else if (starts(k, "e") || starts(k, "E")) {
        exponent();
      }
    }
    if (is_float && based) note("a floating-point number in base 2, 8 or 16", start);
    i_ = is_word_start(peek(k)) ? past_word(k) : k;  // a suffix: u8, f32
    emit(Token::literal, start, i_);
  }

  std::string_view s_;
  size_t i_ = 0;
  size_t counted_ = 0;  // line_ is the line of this position
  int line_ = 1;
  RustTokens out_;
};

}  // namespace

RustTokens rust_tokens(std::string_view rust) {
  return Lexer(rust).run();
}

}  // namespace tarnwick::translate
