/*
 * Works out the value of a C expression given as clang tokens and spells values back as text.
 * `evaluate_tokens` runs an `Evaluator`, a recursive parser with one cursor over the tokens;
 * operands come from literals or from the caller's lookup of names, and casts and operators then
 * combine them. Integers are held in 128 bits and wrapped by `fitted` to the width and sign of
 * their C type, which travels with the value as a string. Whatever cannot be worked out gives no
 * value, and that empty result passes up through every level. `value_text` is the separate way
 * out, from a value to its spelling.
 */
#include "project/constant_values.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <map>

#include "base/text.h"
#include "c/clang_initializer.h"
#include "c/types.h"

namespace tarnwick::project {
namespace {

using c::unescaped;

// The width that `fitted` wraps to. Names not listed fall through to 64, which is what `long`,
// `long long` and `size_t` need here.
int bits_of(const std::string& type) {
  if (type == "char" || type == "signed char" || type == "unsigned char" || type == "int8_t" ||
      type == "uint8_t")
    return 8;
  if (type == "short" || type == "unsigned short" || type == "int16_t" || type == "uint16_t")
    return 16;
  if (type == "int" || type == "unsigned int" || type == "int32_t" || type == "uint32_t") return 32;
  return 64;
}
// Plain `char` counts as signed, so a `char` holding 200 reads as -56.
bool is_unsigned(const std::string& type) {
  return type.starts_with("unsigned") || type.starts_with("uint") || type == "size_t" ||
         type == "uintptr_t";
}
// C's conversion rank, cut down to what the arithmetic needs: 0 for types narrower than int, which
// `promote` widens, 1 for int, 2 for long and the 64-bit typedefs, 3 for long long. Long and long
// long have the same width, so only the name tells them apart.
int rank_of(const std::string& type) {
  const int bits = bits_of(type);
  return bits < 32 ? 0 : bits == 32 ? 1 : type.find("long long") != std::string::npos ? 3 : 2;
}

// `v` wrapped to its type's width and sign.
Value fitted(Value v) {
  if (v.kind != Value::Kind::integer) return v;
  const int bits = bits_of(v.type);
  const u128 mask = (static_cast<u128>(1) << bits) - 1;
  u128 u = static_cast<u128>(v.i) & mask;
  // The top bit of a signed type is its sign: 200 as `signed char` has bit 7 set and becomes 200 -
  // 256 = -56. As `unsigned char`, 300 is masked to 44 and kept.
  if (!is_unsigned(v.type) && (u >> (bits - 1)) & 1) {
    v.i = static_cast<i128>(u) - (static_cast<i128>(1) << bits);
  } else {
    v.i = static_cast<i128>(u);
  }
  return v;
}

// Reads an integer literal and gives it the type C would: the first in an ordered list that can
// hold it. The suffix comes off first, so only the prefix and digits are left to read.
std::optional<Value> integer_literal(std::string text) {
  std::string suffix;
  while (!text.empty() && std::string_view("uUlL").find(text.back()) != std::string_view::npos) {
    suffix.insert(suffix.begin(), static_cast<char>(std::tolower(text.back())));
    text.pop_back();
  }
  int base = 10;
  size_t at = 0;
  // The size tests keep a lone "0" out of the prefix cases; it is read as decimal, with the same
  // value and type.
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    base = 16, at = 2;
  else if (text.size() > 1 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B'))
    base = 2, at = 2;
  else if (text.size() > 1 && text[0] == '0')
    base = 8, at = 1;
  if (at >= text.size() && base != 8) return std::nullopt;
  u128 n = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = static_cast<char>(std::tolower(text[i]));
    if (c == '\'') continue;
    // 99 is above every base, so the next test refuses a character that is no digit, as it does an
    // 8 in an octal literal.
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
    n = n * base + d;
    // Checked after each digit, so `n` stays within 64 bits between rounds and the 128-bit product
    // above cannot overflow however long the literal is.
    if (n > ULLONG_MAX) return std::nullopt;
  }
  const bool u = suffix.find('u') != std::string::npos;
  const bool ll = suffix.find("ll") != std::string::npos;
  const bool l = !ll && suffix.find('l') != std::string::npos;
  Value v;
  v.i = static_cast<i128>(n);
  // Narrowest first. Unsigned types are offered without a `u` only to hex, octal and binary
  // literals: 0xFFFFFFFF fails int's 31 bits and becomes `unsigned int`, while 4294967295 skips to
  // `long`.
  std::vector<std::string> candidates;
  if (!l && !ll) candidates.push_back(u ? "unsigned int" : "int");
  if (!l && !ll && !u && base != 10) candidates.push_back("unsigned int");
  if (!ll) candidates.push_back(u ? "unsigned long" : "long");
  if (!u && base != 10 && !ll) candidates.push_back("unsigned long");
  candidates.push_back(u ? "unsigned long long" : "long long");
  if (!u && base != 10) candidates.push_back("unsigned long long");
  for (const std::string& type : candidates) {
    const int bits = bits_of(type) - (is_unsigned(type) ? 0 : 1);
    if (n < (static_cast<u128>(1) << bits)) {
      v.type = type;
      return v;
    }
  }
  // Reached by a decimal literal without `u` that is above the signed 64-bit range, such as
  // 9223372036854775808.
  return std::nullopt;
}

// C's spelling of `bytes` as a string literal: UTF-8 kept, other bytes as octal escapes.
std::string c_string(const std::string& bytes) {
  return "\"" + literal_body(bytes, Literal::c, !is_valid_utf8(bytes)) + "\"";
}

// Works out an object-like macro's value from its tokens. Names are other macros (worked out
// through `lookup`) or enumerators.
class Evaluator {
 public:
  using Lookup = std::function<std::optional<Value>(const std::string&)>;
  Evaluator(std::vector<std::pair<CXTokenKind, std::string>> tokens, Lookup lookup)
      : tokens_(std::move(tokens)), lookup_(std::move(lookup)) {}

  // Tokens left over mean the text was not one whole expression, so `1 2` has no value. Neither
  // has `a ? b : c`, since the parser stops at the `?`.
  std::optional<Value> evaluate() {
    if (tokens_.empty()) return std::nullopt;
    std::optional<Value> v = expression(0);
    if (!v || at_ < tokens_.size()) return std::nullopt;
    return v;
  }

 private:
  // Past the last token it answers a static empty string, which keeps the returned reference valid
  // and equals no operator or bracket.
  const std::string& peek() const {
    static const std::string END;
    return at_ < tokens_.size() ? tokens_[at_].second : END;
  }

  // Higher numbers bind tighter. The -1 for other punctuation, such as `)`, is what ends the loop
  // in `expression`.
  static int precedence(const std::string& op) {
    static const std::map<std::string, int> P = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4},  {"&", 5},  {"==", 6},
        {"!=", 6}, {"<", 7},  {">", 7}, {"<=", 7}, {">=", 7}, {"<<", 8},
        {">>", 8}, {"+", 9},  {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    const auto it = P.find(op);
    return it == P.end() ? -1 : it->second;
  }

  // Precedence climbing: takes one operand, then every operator that binds at least as tightly as
  // `min_precedence`. In `1 + 2 * 3` the right side of `+` is read at level 10, takes `2 * 3`
  // whole, and the sum is 7.
  std::optional<Value> expression(int min_precedence) {
    std::optional<Value> left = unary();
    while (left && at_ < tokens_.size() && tokens_[at_].first == CXToken_Punctuation) {
      const std::string op = peek();
      const int p = precedence(op);
      if (p < 0 || p < min_precedence) break;
      ++at_;
      // One level higher, so operators of equal precedence group to the left: `10 - 3 - 2` is 7 -
      // 2 = 5, not 10 - 1.
      std::optional<Value> right = expression(p + 1);
      if (!right) return std::nullopt;
      left = binary(op, *left, *right);
    }
    return left;
  }

  // A cast's type, when the tokens from `at_` spell one and a ')' follows.
  std::optional<std::string> cast_type() {
    // Scans with its own index and moves `at_` only on success; on failure the caller rereads the
    // same tokens as a parenthesised expression. A `*` ends the scan, so a pointer cast is not
    // taken as a type.
    size_t i = at_;
    std::vector<std::string> words;
    while (i < tokens_.size() && tokens_[i].second != ")") {
      const std::string& w = tokens_[i].second;
      if (tokens_[i].first == CXToken_Keyword) {
        if (w != "const") words.push_back(w);
      } else if (tokens_[i].first == CXToken_Identifier && c::is_std_typedef(w) && words.empty()) {
        words.push_back(w);
      } else {
        return std::nullopt;
      }
      ++i;
    }
    if (words.empty() || i >= tokens_.size()) return std::nullopt;
    bool is_unsigned_type = false;
    int longs = 0;
    std::string base;
    for (const std::string& w : words) {
      if (w == "unsigned")
        is_unsigned_type = true;
      else if (w == "signed") {
      } else if (w == "long")
        ++longs;
      else if (w == "int" && base.empty())
        base = "int";
      else if (w == "char" || w == "short" || w == "float" || w == "double" || w == "_Bool" ||
               c::is_std_typedef(w))
        base = w;
      else
        return std::nullopt;
    }
    at_ = i + 1;
    if (c::is_std_typedef(base)) return base;
    if (base == "float" || base == "double") return base;
    if (base == "_Bool") return std::string("_Bool");
    // The count of `long` replaces a written `int`, so `unsigned long int` and `unsigned long`
    // give the same name, which `bits_of` and `rank_of` go by.
    if (longs == 1) base = "long";
    if (longs >= 2) base = "long long";
    // Only `signed` or `unsigned` was written, which in C means int.
    if (base.empty()) base = "int";
    return is_unsigned_type ? "unsigned " + base : base;
  }

  // Reads one operand with its prefix operators and casts, and leaves `at_` just after it when it
  // succeeds.
  std::optional<Value> unary() {
    if (at_ >= tokens_.size()) return std::nullopt;
    const auto [kind, text] = tokens_[at_];
    if (kind == CXToken_Punctuation) {
      if (text == "(") {
        ++at_;
        if (std::optional<std::string> type = cast_type()) {
          // The cast takes only the next operand, not the rest of the expression: `(int)1.5 * 2`
          // is 1 * 2 = 2.
          std::optional<Value> v = unary();
          return v ? cast(*v, *type) : std::nullopt;
        }
        std::optional<Value> v = expression(0);
        if (!v || peek() != ")") return std::nullopt;
        ++at_;
        return v;
      }
      if (text == "-" || text == "+" || text == "~" || text == "!") {
        ++at_;
        std::optional<Value> v = unary();
        if (!v || v->kind == Value::Kind::string) return std::nullopt;
        if (v->kind == Value::Kind::floating) {
          if (text == "-") v->f = -v->f;
          if (text == "~") return std::nullopt;
          if (text == "!") return integer(v->f == 0, "int");
          return v;
        }
        // Promotion must come before the operator: `~(unsigned char)0` is the int -1, not 255.
        promote(*v);
        if (text == "-") v->i = -v->i;
        if (text == "~") v->i = ~v->i;
        if (text == "!") return integer(v->i == 0, "int");
        // Brings the result back into its type: `-1u` is -1 in 128 bits and 4294967295 once
        // wrapped.
        return fitted(*v);
      }
      return std::nullopt;
    }
    ++at_;
    if (kind == CXToken_Literal) {
      if (text.starts_with("\"")) {
        Value v;
        v.kind = Value::Kind::string;
        // Adjacent literals join.
        for (std::string piece = text;;) {
          std::optional<std::string> bytes =
              unescaped(std::string_view(piece).substr(1, piece.size() - 2));
          if (!bytes) return std::nullopt;
          v.bytes += *bytes;
          if (at_ < tokens_.size() && tokens_[at_].first == CXToken_Literal &&
              tokens_[at_].second.starts_with("\"")) {
            piece = tokens_[at_++].second;
          } else {
            break;
          }
        }
        return v;
      }
      if (text.starts_with("'")) {
        std::optional<std::string> bytes =
            unescaped(std::string_view(text).substr(1, text.size() - 2));
        // Only constants of exactly one byte have a value here. The byte is read as a signed char
        // and widened to int, so 0xFF gives -1.
        if (!bytes || bytes->size() != 1) return std::nullopt;
        return integer(static_cast<signed char>((*bytes)[0]), "int");
      }
      // In hex an `e` is a digit, so 0x1e is the integer 30; only a point or a `p` exponent makes
      // a hex literal floating.
      const bool hex = text.starts_with("0x") || text.starts_with("0X");
      if (text.find_first_of(".") != std::string::npos ||
          (!hex && text.find_first_of("eE") != std::string::npos) ||
          (hex && text.find_first_of("pP") != std::string::npos)) {
        std::string digits = text;
        std::string type = "double";
        if (digits.ends_with("f") || digits.ends_with("F")) {
          digits.pop_back();
          type = "float";
        } else if (digits.ends_with("l") || digits.ends_with("L")) {
          digits.pop_back();
        }
        char* end = nullptr;
        const double f = std::strtod(digits.c_str(), &end);
        // The whole text must be read and the result be finite, so 1e999 gives no value.
        if (!end || *end != '\0' || !std::isfinite(f)) return std::nullopt;
        Value v;
        v.kind = Value::Kind::floating;
        v.f = type == "float" ? static_cast<float>(f) : f;
        v.type = type;
        return v;
      }
      return integer_literal(text);
    }
    if (kind == CXToken_Identifier) return lookup_(text);
    // Keywords end here, so an expression with `sizeof` has no value.
    return std::nullopt;
  }

  static Value integer(i128 n, const std::string& type) {
    Value v;
    v.i = n;
    v.type = type;
    return fitted(v);
  }

  static void promote(Value& v) {
    if (v.kind == Value::Kind::integer && rank_of(v.type) == 0) v.type = "int";
  }

  static std::optional<Value> cast(Value v, const std::string& type) {
    if (v.kind == Value::Kind::string) return std::nullopt;
    if (type == "float" || type == "double") {
      if (v.kind == Value::Kind::integer) v.f = static_cast<double>(v.i);
      v.kind = Value::Kind::floating;
      if (type == "float") v.f = static_cast<float>(v.f);
      v.type = type;
      return v;
    }
    if (v.kind == Value::Kind::floating) {
      // The bound lies just under 2^63, about 9.22e18. Written as a negated `<`, it refuses a NaN
      // too. The conversion below drops the fraction, towards zero.
      if (!(std::fabs(v.f) < 9.2e18)) return std::nullopt;
      v.i = static_cast<i128>(v.f);
      v.kind = Value::Kind::integer;
    }
    if (type == "_Bool") return integer(v.i != 0, "_Bool");
    v.type = type;
    return fitted(v);
  }

  static std::optional<Value> binary(const std::string& op, Value a, Value b) {
    if (a.kind == Value::Kind::string || b.kind == Value::Kind::string) return std::nullopt;
    // The logical operators come before the conversions, since their result is an int whatever the
    // operand types.
    if (op == "&&") return integer(truth(a) && truth(b), "int");
    if (op == "||") return integer(truth(a) || truth(b), "int");
    if (a.kind == Value::Kind::floating || b.kind == Value::Kind::floating) {
      const double x = a.kind == Value::Kind::floating ? a.f : static_cast<double>(a.i);
      const double y = b.kind == Value::Kind::floating ? b.f : static_cast<double>(b.i);
      Value r;
      r.kind = Value::Kind::floating;
      // One double operand makes the result double; a float with an integer stays float and is
      // rounded to float precision below.
      r.type = (a.kind == Value::Kind::integer || a.type == "float") &&
                       (b.kind == Value::Kind::integer || b.type == "float")
                   ? "float"
                   : "double";
      if (op == "+")
        r.f = x + y;
      else if (op == "-")
        r.f = x - y;
      else if (op == "*")
        r.f = x * y;
      else if (op == "/")
        r.f = x / y;
      else if (op == "<")
        return integer(x < y, "int");
      else if (op == ">")
        return integer(x > y, "int");
      else if (op == "<=")
        return integer(x <= y, "int");
      else if (op == ">=")
        return integer(x >= y, "int");
      else if (op == "==")
        return integer(x == y, "int");
      else if (op == "!=")
        return integer(x != y, "int");
      else
        return std::nullopt;
      if (r.type == "float") r.f = static_cast<float>(r.f);
      // A division by zero ends here as an infinity or a NaN and gives no value.
      if (!std::isfinite(r.f)) return std::nullopt;
      return r;
    }
    promote(a);
    promote(b);
    // Shifts are handled before the common type is chosen: the result has the promoted left
    // operand's type, whatever the count's. `1 << 40` is refused for a 32-bit int, while `1L <<
    // 40` is worked out.
    if (op == "<<" || op == ">>") {
      if (b.i < 0 || b.i >= bits_of(a.type)) return std::nullopt;
      a.i = op == "<<" ? a.i << static_cast<int>(b.i) : a.i >> static_cast<int>(b.i);
      return fitted(a);
    }
    // The usual arithmetic conversions, for this platform's 64-bit long.
    std::string type = rank_of(a.type) >= rank_of(b.type) ? a.type : b.type;
    // At equal rank the unsigned type wins, so `-1 < 1u` compares 4294967295 with 1 and is 0. In
    // `-1L < 1u` long ranks higher and the answer is 1.
    if (rank_of(a.type) == rank_of(b.type) && (is_unsigned(a.type) || is_unsigned(b.type)))
      type = is_unsigned(a.type) ? a.type : b.type;
    // Both operands are integers by now, and casting an integer to an integer type always gives a
    // value, so `.value()` cannot throw.
    const Value x = cast(a, type).value();
    const Value y = cast(b, type).value();
    const bool u = is_unsigned(type);
    const u128 ux = static_cast<u128>(x.i);
    const u128 uy = static_cast<u128>(y.i);
    if (op == "+") return integer(x.i + y.i, type);
    if (op == "-") return integer(x.i - y.i, type);
    if (op == "*") return integer(x.i * y.i, type);
    if (op == "/" || op == "%") {
      if (y.i == 0) return std::nullopt;
      if (u) return integer(static_cast<i128>(op == "/" ? ux / uy : ux % uy), type);
      // Division truncates towards zero as in C: `-7 / 2` is -3 and `-7 % 2` is -1.
      return integer(op == "/" ? x.i / y.i : x.i % y.i, type);
    }
    if (op == "&") return integer(x.i & y.i, type);
    if (op == "|") return integer(x.i | y.i, type);
    if (op == "^") return integer(x.i ^ y.i, type);
    if (op == "<") return integer(x.i < y.i, "int");
    if (op == ">") return integer(x.i > y.i, "int");
    if (op == "<=") return integer(x.i <= y.i, "int");
    if (op == ">=") return integer(x.i >= y.i, "int");
    if (op == "==") return integer(x.i == y.i, "int");
    if (op == "!=") return integer(x.i != y.i, "int");
    return std::nullopt;
  }

  static bool truth(const Value& v) {
    return v.kind == Value::Kind::floating ? v.f != 0 : v.i != 0;
  }

  std::vector<std::pair<CXTokenKind, std::string>> tokens_;
  Lookup lookup_;
  // The next token to read; each parsing step leaves it after what it took.
  size_t at_ = 0;
};

}  // namespace

std::string value_text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::integer: {
      i128 n = v.i;
      const bool negative = n < 0;
      u128 u = negative ? static_cast<u128>(-n) : static_cast<u128>(n);
      std::string digits;
      // The digits are made by hand, lowest first, because `std::to_string` takes no 128-bit
      // integer. The loop runs at least once, so zero gives "0".
      do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
      } while (u);
      return negative ? "-" + digits : digits;
    }
    case Value::Kind::floating: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", v.f);
      std::string text = buf;
      // The shortest spelling that reads back the same.
      for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, v.f);
        if (std::strtod(buf, nullptr) == v.f) {
          text = buf;
          break;
        }
      }
      // Fixed notation where it is short enough: "1000.0", not "1e+03".
      const double magnitude = std::fabs(v.f);
      if (text.find('e') != std::string::npos && magnitude >= 1e-4 && magnitude < 1e16) {
        // For 1000 the search above settles on "1e+03"; here zero decimals already read back the
        // same, giving "1000".
        for (int decimals = 0; decimals <= 20; ++decimals) {
          std::snprintf(buf, sizeof buf, "%.*f", decimals, v.f);
          if (std::strtod(buf, nullptr) == v.f) {
            text = buf;
            break;
          }
        }
      }
      // Without a point or an exponent the text would read as an integer literal, so "1000"
      // becomes "1000.0".
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    case Value::Kind::string:
      return c_string(v.bytes);
  }
  return {};
}

// Each call has its own parser and cursor, so `lookup` may call back in here for another macro.
// Nothing here remembers which names are being worked out: stopping a macro that leads back to
// itself is up to `lookup`.
std::optional<Value> evaluate_tokens(std::vector<std::pair<CXTokenKind, std::string>> tokens,
                                     const ValueLookup& lookup) {
  return Evaluator(std::move(tokens), lookup).evaluate();
}

}  // namespace tarnwick::project
