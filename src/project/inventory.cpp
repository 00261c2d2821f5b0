#include "project/inventory.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "c/clang_types.h"
#include "project/file_reading.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;

// Wide enough for every value of C's 64-bit types and the sums of two of them.
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

using c::take;

std::string spelling(CXCursor c) { return take(clang_getCursorSpelling(c)); }

bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A file's name as the user is shown it: relative to the root when under it, as UTF-8.
std::string shown(const std::string& name, const fs::path& root) {
  fs::path path = fs::path(name).lexically_normal();
  if (inside(path, root)) path = path.lexically_relative(root);
  return to_utf8_lossy(path.generic_string());
}

// ---- Constant expressions of object-like macros -------------------------------------------

struct Value {
  enum class Kind { integer, floating, string } kind = Kind::integer;
  i128 i = 0;
  std::string type = "int";  // integers: "int", "unsigned int", "long", "unsigned long", ...
  double f = 0;              // floats; `type` is "double" or "float"
  std::string bytes;         // strings
};

int bits_of(const std::string& type) {
  if (type == "char" || type == "signed char" || type == "unsigned char" || type == "int8_t" ||
      type == "uint8_t")
    return 8;
  if (type == "short" || type == "unsigned short" || type == "int16_t" || type == "uint16_t")
    return 16;
  if (type == "int" || type == "unsigned int" || type == "int32_t" || type == "uint32_t") return 32;
  return 64;
}
bool is_unsigned(const std::string& type) {
  return type.starts_with("unsigned") || type.starts_with("uint") || type == "size_t" ||
         type == "uintptr_t";
}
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
  if (!is_unsigned(v.type) && (u >> (bits - 1)) & 1) {
    v.i = static_cast<i128>(u) - (static_cast<i128>(1) << bits);
  } else {
    v.i = static_cast<i128>(u);
  }
  return v;
}

std::optional<Value> integer_literal(std::string text) {
  std::string suffix;
  while (!text.empty() && std::string_view("uUlL").find(text.back()) != std::string_view::npos) {
    suffix.insert(suffix.begin(), static_cast<char>(std::tolower(text.back())));
    text.pop_back();
  }
  int base = 10;
  size_t at = 0;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16, at = 2;
  else if (text.size() > 1 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) base = 2, at = 2;
  else if (text.size() > 1 && text[0] == '0') base = 8, at = 1;
  if (at >= text.size() && base != 8) return std::nullopt;
  u128 n = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = static_cast<char>(std::tolower(text[i]));
    if (c == '\'') continue;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
    n = n * base + d;
    if (n > ULLONG_MAX) return std::nullopt;
  }
  const bool u = suffix.find('u') != std::string::npos;
  const bool ll = suffix.find("ll") != std::string::npos;
  const bool l = !ll && suffix.find('l') != std::string::npos;
  Value v;
  v.i = static_cast<i128>(n);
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
  return std::nullopt;
}

// The bytes a C character or string literal's body (quotes removed) stands for.
std::optional<std::string> unescaped(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    const char c = body[i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'e': out += '\x1b'; break;
      case '\\': case '\'': case '"': case '?': out += c; break;
      case 'x': {
        unsigned n = 0;
        size_t digits = 0;
        while (i + 1 < body.size() && std::isxdigit(static_cast<unsigned char>(body[i + 1]))) {
          const char d = static_cast<char>(std::tolower(body[++i]));
          n = n * 16 + (d <= '9' ? d - '0' : d - 'a' + 10);
          ++digits;
        }
        if (digits == 0 || n > 0xff) return std::nullopt;
        out += static_cast<char>(n);
        break;
      }
      default: {
        if (c < '0' || c > '7') return std::nullopt;
        unsigned n = static_cast<unsigned>(c - '0');
        for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7'; ++k)
          n = n * 8 + static_cast<unsigned>(body[++i] - '0');
        if (n > 0xff) return std::nullopt;
        out += static_cast<char>(n);
      }
    }
  }
  return out;
}

// C's spelling of `bytes` as a string literal: UTF-8 kept, other bytes as octal escapes.
std::string c_string(const std::string& bytes) {
  std::string out = "\"";
  const bool utf8 = is_valid_utf8(bytes);
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && !utf8)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string value_text(const Value& v) {
  switch (v.kind) {
    case Value::Kind::integer: {
      i128 n = v.i;
      const bool negative = n < 0;
      u128 u = negative ? static_cast<u128>(-n) : static_cast<u128>(n);
      std::string digits;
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
        for (int decimals = 0; decimals <= 20; ++decimals) {
          std::snprintf(buf, sizeof buf, "%.*f", decimals, v.f);
          if (std::strtod(buf, nullptr) == v.f) {
            text = buf;
            break;
          }
        }
      }
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    case Value::Kind::string:
      return c_string(v.bytes);
  }
  return {};
}

// Works out an object-like macro's value from its tokens. Names are other macros (worked out
// through `lookup`) or enumerators.
class Evaluator {
 public:
  using Lookup = std::function<std::optional<Value>(const std::string&)>;
  Evaluator(std::vector<std::pair<CXTokenKind, std::string>> tokens, Lookup lookup)
      : tokens_(std::move(tokens)), lookup_(std::move(lookup)) {}

  std::optional<Value> evaluate() {
    if (tokens_.empty()) return std::nullopt;
    std::optional<Value> v = expression(0);
    if (!v || at_ < tokens_.size()) return std::nullopt;
    return v;
  }

 private:
  const std::string& peek() const {
    static const std::string END;
    return at_ < tokens_.size() ? tokens_[at_].second : END;
  }

  static int precedence(const std::string& op) {
    static const std::map<std::string, int> P = {
        {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5},  {"==", 6}, {"!=", 6},
        {"<", 7},  {">", 7},  {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9},
        {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
    const auto it = P.find(op);
    return it == P.end() ? -1 : it->second;
  }

  std::optional<Value> expression(int min_precedence) {
    std::optional<Value> left = unary();
    while (left && at_ < tokens_.size() && tokens_[at_].first == CXToken_Punctuation) {
      const std::string op = peek();
      const int p = precedence(op);
      if (p < 0 || p < min_precedence) break;
      ++at_;
      std::optional<Value> right = expression(p + 1);
      if (!right) return std::nullopt;
      left = binary(op, *left, *right);
    }
    return left;
  }

  // A cast's type, when the tokens from `at_` spell one and a ')' follows.
  std::optional<std::string> cast_type() {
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
      if (w == "unsigned") is_unsigned_type = true;
      else if (w == "signed") {
      } else if (w == "long") ++longs;
      else if (w == "int" && base.empty()) base = "int";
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
    if (longs == 1) base = "long";
    if (longs >= 2) base = "long long";
    if (base.empty()) base = "int";
    return is_unsigned_type ? "unsigned " + base : base;
  }

  std::optional<Value> unary() {
    if (at_ >= tokens_.size()) return std::nullopt;
    const auto [kind, text] = tokens_[at_];
    if (kind == CXToken_Punctuation) {
      if (text == "(") {
        ++at_;
        if (std::optional<std::string> type = cast_type()) {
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
        promote(*v);
        if (text == "-") v->i = -v->i;
        if (text == "~") v->i = ~v->i;
        if (text == "!") return integer(v->i == 0, "int");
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
          std::optional<std::string> bytes = unescaped(std::string_view(piece).substr(1, piece.size() - 2));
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
        std::optional<std::string> bytes = unescaped(std::string_view(text).substr(1, text.size() - 2));
        if (!bytes || bytes->size() != 1) return std::nullopt;
        return integer(static_cast<signed char>((*bytes)[0]), "int");
      }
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
    if (op == "&&") return integer(truth(a) && truth(b), "int");
    if (op == "||") return integer(truth(a) || truth(b), "int");
    if (a.kind == Value::Kind::floating || b.kind == Value::Kind::floating) {
      const double x = a.kind == Value::Kind::floating ? a.f : static_cast<double>(a.i);
      const double y = b.kind == Value::Kind::floating ? b.f : static_cast<double>(b.i);
      Value r;
      r.kind = Value::Kind::floating;
      r.type = (a.kind == Value::Kind::integer || a.type == "float") &&
                       (b.kind == Value::Kind::integer || b.type == "float")
                   ? "float"
                   : "double";
      if (op == "+") r.f = x + y;
      else if (op == "-") r.f = x - y;
      else if (op == "*") r.f = x * y;
      else if (op == "/") r.f = x / y;
      else if (op == "<") return integer(x < y, "int");
      else if (op == ">") return integer(x > y, "int");
      else if (op == "<=") return integer(x <= y, "int");
      else if (op == ">=") return integer(x >= y, "int");
      else if (op == "==") return integer(x == y, "int");
      else if (op == "!=") return integer(x != y, "int");
      else return std::nullopt;
      if (r.type == "float") r.f = static_cast<float>(r.f);
      if (!std::isfinite(r.f)) return std::nullopt;
      return r;
    }
    promote(a);
    promote(b);
    if (op == "<<" || op == ">>") {
      if (b.i < 0 || b.i >= bits_of(a.type)) return std::nullopt;
      a.i = op == "<<" ? a.i << static_cast<int>(b.i) : a.i >> static_cast<int>(b.i);
      return fitted(a);
    }
    // The usual arithmetic conversions, for this platform's 64-bit long.
    std::string type = rank_of(a.type) >= rank_of(b.type) ? a.type : b.type;
    if (rank_of(a.type) == rank_of(b.type) && (is_unsigned(a.type) || is_unsigned(b.type)))
      type = is_unsigned(a.type) ? a.type : b.type;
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
  size_t at_ = 0;
};

// ---- One translation unit -----------------------------------------------------------------

class UnitReader {
 public:
  UnitReader(const fs::path& root, CXTranslationUnit tu) : root_(root), tu_(tu) {}

  FileItems read() {
    clang_visitChildren(clang_getTranslationUnitCursor(tu_), &UnitReader::visit_top, this);
    flush_anonymous_enums();
    // Macros are worked out once all are known: one may name another defined after it.
    for (const auto& [name, cursor] : project_macros_) macro(cursor, name);
    // Which macros each function's body expands.
    for (Function& f : out_.functions) {
      const auto spans = function_spans_.find(f.id);
      if (spans == function_spans_.end()) continue;
      std::set<std::string> used(f.constants_used.begin(), f.constants_used.end());
      for (const Expansion& e : expansions_)
        if (e.file == f.origin.file && e.offset >= spans->second.first &&
            e.offset < spans->second.second)
          used.insert(e.name);
      f.constants_used.assign(used.begin(), used.end());
    }
    return std::move(out_);
  }

 private:
  struct Expansion {
    fs::path file;
    unsigned offset;
    std::string name;
  };

  static CXChildVisitResult visit_top(CXCursor c, CXCursor, CXClientData data) {
    static_cast<UnitReader*>(data)->top(c);
    return CXChildVisit_Continue;
  }

  // The file of `c`, relative to the root; empty when outside it (the system's headers).
  fs::path file_of(CXCursor c, unsigned* line = nullptr, unsigned* offset = nullptr) {
    CXFile file = nullptr;
    unsigned l = 0, col = 0, off = 0;
    clang_getExpansionLocation(clang_getCursorLocation(c), &file, &l, &col, &off);
    if (line) *line = l;
    if (offset) *offset = off;
    return relative(file);
  }

  fs::path relative(CXFile file) {
    if (!file) return {};
    std::string name = take(clang_getFileName(file));
    const auto known = files_.find(name);
    if (known != files_.end()) return known->second;
    fs::path path = fs::path(name);
    if (path.is_relative()) path = fs::current_path() / path;
    path = path.lexically_normal();
    fs::path rel = inside(path, root_) ? path.lexically_relative(root_) : fs::path();
    files_[name] = rel;
    return rel;
  }

  // The source text of the file `rel`, read once.
  const std::string& text_of(const fs::path& rel) {
    auto it = texts_.find(rel);
    if (it != texts_.end()) return it->second;
    std::ifstream in(root_ / rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return texts_[rel] = s.str();
  }

  std::pair<unsigned, unsigned> extent(CXCursor c) {
    const CXSourceRange r = clang_getCursorExtent(c);
    unsigned begin = 0, end = 0;
    clang_getExpansionLocation(clang_getRangeStart(r), nullptr, nullptr, nullptr, &begin);
    clang_getExpansionLocation(clang_getRangeEnd(r), nullptr, nullptr, nullptr, &end);
    return {begin, end};
  }

  // The text of `c` as written, as UTF-8; with the comments right before it when `comments`.
  std::string text(CXCursor c, const fs::path& file, bool comments) {
    const std::string& all = text_of(file);
    auto [begin, end] = extent(c);
    if (end > all.size() || begin > end) return {};
    // A declaration ends with its semicolon.
    if (end < all.size() && all[end] == ';') ++end;
    if (comments) begin = comments_before(all, begin);
    return to_utf8_lossy(std::string_view(all).substr(begin, end - begin));
  }

  // Where the comments right before `at` start (only blanks between them and `at`).
  static unsigned comments_before(const std::string& all, unsigned at) {
    unsigned begin = at;
    for (;;) {
      unsigned i = begin;
      while (i > 0 && (all[i - 1] == ' ' || all[i - 1] == '\t' || all[i - 1] == '\n' ||
                       all[i - 1] == '\r'))
        --i;
      if (i >= 2 && all[i - 1] == '/' && all[i - 2] == '*') {
        const size_t open = all.rfind("/*", i - 2);
        if (open == std::string::npos) return begin;
        begin = static_cast<unsigned>(open);
        continue;
      }
      // A line comment: the line's first non-blank characters are "//".
      const size_t line_start = i == 0 ? 0 : all.rfind('\n', i - 1) + 1;
      size_t first = line_start;
      while (first < i && (all[first] == ' ' || all[first] == '\t')) ++first;
      if (i > 0 && first + 1 < i && all.compare(first, 2, "//") == 0) {
        begin = static_cast<unsigned>(first);
        continue;
      }
      return begin;
    }
  }

  Origin origin(CXCursor c) {
    unsigned line = 0;
    fs::path file = file_of(c, &line);
    return {file, static_cast<int>(line)};
  }

  // ---- Types

  // The name a record or enum declaration goes by: its tag, or the typedef that names it.
  std::string tag_name(CXCursor decl) {
    const std::string usr = take(clang_getCursorUSR(decl));
    if (const auto it = anonymous_.find(usr); it != anonymous_.end()) return it->second;
    if (clang_Cursor_isAnonymous(decl)) return {};
    return spelling(decl);
  }

  static bool is_anonymous(CXCursor decl) {
    return clang_Cursor_isAnonymous(decl) || spelling(decl).empty() ||
           spelling(decl).find("(") != std::string::npos;
  }

  // Whether a typedef only repeats its record's tag (`typedef struct point point;`).
  bool repeats_tag(CXCursor typedef_decl) {
    CXType under = clang_getTypedefDeclUnderlyingType(typedef_decl);
    if (under.kind == CXType_Elaborated) under = clang_Type_getNamedType(under);
    if (under.kind != CXType_Record && under.kind != CXType_Enum) return false;
    const CXCursor decl = clang_getTypeDeclaration(under);
    return !is_anonymous(decl) && spelling(decl) == spelling(typedef_decl);
  }

  // `t` in the model: the project's typedefs and the standard integer ones by name, every
  // other typedef as the type it names.
  c::Type model(CXType t) { return c::read_type(t, named_); }

  // A typedef, struct, union or enum in the model.
  c::Type named(CXType t) {
    const bool is_const = clang_isConstQualifiedType(t);
    c::Type m;
    if (t.kind == CXType_Typedef) {
      const CXCursor decl = clang_getTypeDeclaration(t);
      const std::string name = spelling(decl);
      if (c::is_std_typedef(name)) return c::named(name, is_const);
      if (!file_of(decl).empty() && !repeats_tag(decl)) {
        m.kind = c::Type::Kind::typedef_;
        m.name = name;
        m.is_const = is_const;
        return m;
      }
      m = model(clang_getTypedefDeclUnderlyingType(decl));
      m.is_const |= is_const;
      return m;
    }
    const CXCursor decl = clang_getTypeDeclaration(t);
    const CXCursorKind k = clang_getCursorKind(decl);
    m.kind = k == CXCursor_UnionDecl  ? c::Type::Kind::union_
             : k == CXCursor_EnumDecl ? c::Type::Kind::enum_
                                      : c::Type::Kind::struct_;
    m.name = tag_name(decl);
    m.is_const = is_const;
    // A record or enum without a tag goes by its typedef's name alone.
    if (m.name.empty())
      m.name = "<anonymous>";
    else
      m.tagged = !is_anonymous(decl);
    return m;
  }

  // A typedef naming a record or enum that has no tag of its own.
  bool is_anonymous_typedef(CXCursor typedef_decl) {
    CXType under = clang_getTypedefDeclUnderlyingType(typedef_decl);
    if (under.kind == CXType_Elaborated) under = clang_Type_getNamedType(under);
    if (under.kind != CXType_Record && under.kind != CXType_Enum) return false;
    return is_anonymous(clang_getTypeDeclaration(under));
  }

  // The name of the TypeDecl a type reference names, or empty.
  std::string type_name(CXCursor referenced) {
    switch (clang_getCursorKind(referenced)) {
      case CXCursor_TypedefDecl:
        if (repeats_tag(referenced)) {
          CXType under = clang_getTypedefDeclUnderlyingType(referenced);
          if (under.kind == CXType_Elaborated) under = clang_Type_getNamedType(under);
          return tag_name(clang_getTypeDeclaration(under));
        }
        return spelling(referenced);
      case CXCursor_StructDecl:
      case CXCursor_UnionDecl:
      case CXCursor_EnumDecl:
        return tag_name(referenced);
      default:
        return {};
    }
  }

  // The names of the types `c` and everything in it refer to.
  std::vector<std::string> types_in(CXCursor c) {
    std::set<std::string> names;
    visit_all(c, [&](CXCursor k) {
      if (clang_getCursorKind(k) == CXCursor_TypeRef) {
        const std::string name = type_name(clang_getCursorReferenced(k));
        if (!name.empty()) names.insert(name);
      }
    });
    return {names.begin(), names.end()};
  }

  template <class F>
  static void visit_all(CXCursor c, F&& f) {
    clang_visitChildren(
        c,
        [](CXCursor k, CXCursor, CXClientData data) {
          (*static_cast<F*>(data))(k);
          return CXChildVisit_Recurse;
        },
        &f);
  }

  void record(CXCursor decl, const std::string& name, const fs::path& file, CXCursor shown) {
    TypeDecl t;
    const CXCursorKind k = clang_getCursorKind(decl);
    t.kind = k == CXCursor_UnionDecl ? TypeDecl::Kind::union_
             : k == CXCursor_EnumDecl ? TypeDecl::Kind::enum_
                                      : TypeDecl::Kind::struct_;
    t.name = name;
    t.origin = origin(shown);
    t.origin.file = file;
    t.c_text = text(shown, file, true);
    if (t.kind == TypeDecl::Kind::enum_) {
      t.aliased = model(clang_getEnumDeclIntegerType(decl));
      c::Type type;
      type.kind = c::Type::Kind::enum_;
      type.name = name;
      type.tagged = !is_anonymous(decl);
      enumerators(decl, type, &t);
    } else {
      std::vector<std::string> nested;
      visit_children(decl, [&](CXCursor f) {
        const CXCursorKind kind = clang_getCursorKind(f);
        // A type defined inside a struct is the file's in C: its own TypeDecl.
        if ((kind == CXCursor_StructDecl || kind == CXCursor_UnionDecl ||
             kind == CXCursor_EnumDecl) &&
            clang_isCursorDefinition(f) && !is_anonymous(f)) {
          record(f, spelling(f), file, f);
          nested.push_back(spelling(f));
        }
        if (kind != CXCursor_FieldDecl) return;
        const CXType type = clang_getCursorType(f);
        // A field of a type without a name: the type is named after the two.
        CXType inner = type;
        while (inner.kind == CXType_ConstantArray || inner.kind == CXType_IncompleteArray)
          inner = clang_getArrayElementType(inner);
        if (inner.kind == CXType_Elaborated) inner = clang_Type_getNamedType(inner);
        if (inner.kind == CXType_Record || inner.kind == CXType_Enum) {
          const CXCursor d = clang_getTypeDeclaration(inner);
          const std::string usr = take(clang_getCursorUSR(d));
          if (is_anonymous(d) && clang_isCursorDefinition(d) && !anonymous_.count(usr)) {
            const std::string named = name + "_" + spelling(f);
            anonymous_[usr] = named;
            record(d, named, file, d);
            nested.push_back(named);
          }
        }
        t.fields.push_back({spelling(f), model(type), clang_Cursor_getOffsetOfField(f)});
      });
      t.uses = nested;
    }
    for (std::string& used : types_in(decl)) t.uses.push_back(std::move(used));
    std::sort(t.uses.begin(), t.uses.end());
    t.uses.erase(std::unique(t.uses.begin(), t.uses.end()), t.uses.end());
    std::erase(t.uses, name);
    out_.types.push_back(std::move(t));
  }

  template <class F>
  static void visit_children(CXCursor c, F&& f) {
    clang_visitChildren(
        c,
        [](CXCursor k, CXCursor, CXClientData data) {
          (*static_cast<F*>(data))(k);
          return CXChildVisit_Continue;
        },
        &f);
  }

  void enumerators(CXCursor decl, const c::Type& c_type, TypeDecl* type) {
    visit_children(decl, [&](CXCursor e) {
      if (clang_getCursorKind(e) != CXCursor_EnumConstantDecl) return;
      const std::string name = spelling(e);
      const long long v = clang_getEnumConstantDeclValue(e);
      if (type) type->enumerators.emplace_back(name, v);
      out_.constants.push_back({name, origin(e), c_type, std::to_string(v)});
    });
  }

  // ---- Declarations

  void top(CXCursor c) {
    const CXCursorKind kind = clang_getCursorKind(c);
    if (kind == CXCursor_MacroExpansion) {
      unsigned offset = 0;
      fs::path file = file_of(c, nullptr, &offset);
      if (!file.empty()) expansions_.push_back({std::move(file), offset, spelling(c)});
      return;
    }
    if (kind == CXCursor_MacroDefinition) {
      if (clang_Cursor_isMacroBuiltin(c) || clang_Cursor_isMacroFunctionLike(c)) return;
      const std::string name = spelling(c);
      macros_[name] = c;
      if (!file_of(c).empty()) project_macros_.emplace_back(name, c);
      return;
    }
    if (kind == CXCursor_EnumDecl) {
      // An enum's values are constants even where the enum is the system's (for macros).
      visit_children(c, [&](CXCursor e) {
        if (clang_getCursorKind(e) == CXCursor_EnumConstantDecl) {
          Value v;
          v.i = clang_getEnumConstantDeclValue(e);
          enum_values_[spelling(e)] = v;
        }
      });
    }
    // Declarations that define nothing (a header's prototypes) are passed over first: there
    // are many.
    if (kind == CXCursor_FunctionDecl && !clang_isCursorDefinition(c)) return flush_anonymous_enums();
    const fs::path file = file_of(c);
    if (file.empty()) return;
    switch (kind) {
      case CXCursor_StructDecl:
      case CXCursor_UnionDecl:
      case CXCursor_EnumDecl: {
        if (!clang_isCursorDefinition(c)) return;
        if (is_anonymous(c)) {
          // Named by a typedef (handled there) or an enum of constants only.
          if (kind == CXCursor_EnumDecl) pending_anonymous_enums_.push_back(c);
          return;
        }
        record(c, spelling(c), file, c);
        return;
      }
      case CXCursor_TypedefDecl: {
        CXType under = clang_getTypedefDeclUnderlyingType(c);
        if (under.kind == CXType_Elaborated) under = clang_Type_getNamedType(under);
        const std::string name = spelling(c);
        if (under.kind == CXType_Record || under.kind == CXType_Enum) {
          const CXCursor decl = clang_getTypeDeclaration(under);
          if (is_anonymous(decl)) {
            anonymous_[take(clang_getCursorUSR(decl))] = name;
            std::erase_if(pending_anonymous_enums_,
                          [&](CXCursor e) { return clang_equalCursors(e, decl); });
            if (clang_isCursorDefinition(decl)) record(decl, name, file, c);
            return;
          }
          if (spelling(decl) == name) return;
        }
        TypeDecl t;
        t.kind = TypeDecl::Kind::typedef_;
        t.name = name;
        t.origin = origin(c);
        t.c_text = text(c, file, true);
        t.aliased = model(clang_getTypedefDeclUnderlyingType(c));
        t.uses = types_in(c);
        std::erase(t.uses, name);
        out_.types.push_back(std::move(t));
        return;
      }
      case CXCursor_VarDecl: {
        flush_anonymous_enums();
        // `int n;` is a (tentative) definition too; `extern int n;` is none.
        if (!clang_isCursorDefinition(c) && clang_Cursor_getStorageClass(c) == CX_SC_Extern) return;
        Global g;
        g.name = spelling(c);
        g.is_static = clang_Cursor_getStorageClass(c) == CX_SC_Static;
        g.id = g.is_static ? file.generic_string() + ":" + g.name : g.name;
        g.origin = origin(c);
        const CXType type = clang_getCursorType(c);
        g.type = model(type);
        g.is_const = clang_isConstQualifiedType(type);
        const CXCursor init = clang_Cursor_getVarDeclInitializer(c);
        if (!clang_Cursor_isNull(init)) g.initializer = text(init, file, false);
        if (g.initializer.ends_with(";")) g.initializer.pop_back();
        g.uses = types_in(c);
        // A function an initializer names (a registration table's handler) is a callback.
        visit_all(c, [&](CXCursor k) {
          const CXCursor r = clang_getCursorReferenced(k);
          if (clang_getCursorKind(k) == CXCursor_DeclRefExpr &&
              clang_getCursorKind(r) == CXCursor_FunctionDecl)
            out_.callbacks.push_back(function_id(r));
        });
        out_.globals.push_back(std::move(g));
        return;
      }
      case CXCursor_FunctionDecl:
        flush_anonymous_enums();
        if (clang_isCursorDefinition(c)) function(c, file);
        return;
      default:
        flush_anonymous_enums();
        return;
    }
  }

  // Enums without a name that no typedef took: their values are constants of type int.
  void flush_anonymous_enums() {
    for (CXCursor e : pending_anonymous_enums_) enumerators(e, c::named("int"), nullptr);
    pending_anonymous_enums_.clear();
  }

  std::string function_id(CXCursor decl) {
    const std::string name = spelling(decl);
    if (clang_getCursorLinkage(decl) != CXLinkage_Internal) return name;
    CXCursor def = clang_getCursorDefinition(decl);
    const fs::path file = file_of(clang_Cursor_isNull(def) ? decl : def);
    return file.generic_string() + ":" + name;
  }

  void function(CXCursor c, const fs::path& file) {
    Function f;
    f.name = spelling(c);
    f.is_static = clang_getCursorLinkage(c) == CXLinkage_Internal;
    f.id = f.is_static ? file.generic_string() + ":" + f.name : f.name;
    f.origin = origin(c);
    f.result = model(clang_getCursorResultType(c));
    const int n = clang_Cursor_getNumArguments(c);
    const CXType type = clang_getCursorType(c);
    for (int i = 0; i < n; ++i) {
      const CXCursor p = clang_Cursor_getArgument(c, i);
      // A parameter declared as an array is a pointer to its first element.
      CXType t = i < clang_getNumArgTypes(type) ? clang_getArgType(type, static_cast<unsigned>(i))
                                                : clang_getCursorType(p);
      if (t.kind == CXType_Invalid) t = clang_getCursorType(p);
      const bool array = t.kind == CXType_ConstantArray || t.kind == CXType_IncompleteArray ||
                         t.kind == CXType_VariableArray;
      f.params.push_back(
          {spelling(p), array ? c::pointer_to(model(clang_getArrayElementType(t))) : model(t), {}});
    }
    f.variadic = clang_isFunctionTypeVariadic(clang_getCursorType(c));
    c::BodyUses uses = c::read_body_uses(tu_, c, [&](CXCursor d) { return function_id(d); });
    for (size_t i = 0; i < f.params.size() && i < uses.params.size(); ++i)
      f.params[i].use = std::move(uses.params[i]);
    out_.callbacks.insert(out_.callbacks.end(), uses.callbacks.begin(), uses.callbacks.end());
    out_.same_arguments.insert(out_.same_arguments.end(), uses.same_arguments.begin(),
                               uses.same_arguments.end());
    f.c_text = text(c, file, true);
    std::set<std::string> callees, types, globals, constants;
    visit_all(c, [&](CXCursor k) {
      const CXCursorKind kind = clang_getCursorKind(k);
      if (kind == CXCursor_TypeRef) {
        const std::string name = type_name(clang_getCursorReferenced(k));
        if (!name.empty()) types.insert(name);
        return;
      }
      if (kind != CXCursor_DeclRefExpr) return;
      const CXCursor r = clang_getCursorReferenced(k);
      switch (clang_getCursorKind(r)) {
        case CXCursor_FunctionDecl:
          callees.insert(function_id(r));
          break;
        case CXCursor_VarDecl:
          if (clang_getCursorKind(clang_getCursorSemanticParent(r)) == CXCursor_TranslationUnit) {
            const std::string name = spelling(r);
            if (clang_getCursorLinkage(r) == CXLinkage_Internal) {
              CXCursor def = clang_getCursorDefinition(r);
              globals.insert(file_of(clang_Cursor_isNull(def) ? r : def).generic_string() + ":" + name);
            } else {
              globals.insert(name);
            }
          }
          break;
        case CXCursor_EnumConstantDecl:
          constants.insert(spelling(r));
          break;
        default:
          break;
      }
    });
    f.callees.assign(callees.begin(), callees.end());
    f.types_used.assign(types.begin(), types.end());
    f.globals_used.assign(globals.begin(), globals.end());
    f.constants_used.assign(constants.begin(), constants.end());
    function_spans_[f.id] = extent(c);
    out_.functions.push_back(std::move(f));
  }

  // ---- Macros

  void macro(CXCursor c, const std::string& name) {
    std::optional<Value> v = macro_value(name, 0);
    if (!v) return;
    Constant k;
    k.name = name;
    k.origin = origin(c);
    k.type =
        v->kind == Value::Kind::string ? c::pointer_to(c::named("char", true)) : c::named(v->type);
    k.value = value_text(*v);
    out_.constants.push_back(std::move(k));
  }

  std::optional<Value> macro_value(const std::string& name, int depth) {
    if (const auto known = evaluated_.find(name); known != evaluated_.end()) return known->second;
    const auto it = macros_.find(name);
    if (it == macros_.end()) {
      const auto e = enum_values_.find(name);
      if (e == enum_values_.end()) return std::nullopt;
      return e->second;
    }
    if (depth > 32) return std::nullopt;
    CXToken* tokens = nullptr;
    unsigned count = 0;
    clang_tokenize(tu_, clang_getCursorExtent(it->second), &tokens, &count);
    std::vector<std::pair<CXTokenKind, std::string>> body;
    for (unsigned i = 1; i < count; ++i)  // the first is the macro's name
      body.emplace_back(clang_getTokenKind(tokens[i]), take(clang_getTokenSpelling(tu_, tokens[i])));
    clang_disposeTokens(tu_, tokens, count);
    evaluated_[name] = std::nullopt;  // a macro naming itself has no value
    std::optional<Value> v = Evaluator(std::move(body), [&](const std::string& other) {
                               return macro_value(other, depth + 1);
                             }).evaluate();
    evaluated_[name] = v;
    return v;
  }

  fs::path root_;
  CXTranslationUnit tu_;
  FileItems out_;
  std::map<std::string, fs::path> files_;
  std::map<fs::path, std::string> texts_;
  std::map<std::string, std::string> anonymous_;  // USR of a record or enum without a tag: its typedef
  std::vector<CXCursor> pending_anonymous_enums_;
  std::map<std::string, CXCursor> macros_;  // the last definition of each
  std::vector<std::pair<std::string, CXCursor>> project_macros_;
  std::map<std::string, std::optional<Value>> evaluated_;
  std::map<std::string, Value> enum_values_;
  std::vector<Expansion> expansions_;
  std::map<std::string, std::pair<unsigned, unsigned>> function_spans_;
  const std::function<c::Type(CXType)> named_ = [this](CXType t) { return named(t); };
};

// Clang's first error in `tu`, as "file:line: message"; empty when there is none.
std::string first_error(CXTranslationUnit tu, const fs::path& root) {
  const unsigned n = clang_getNumDiagnostics(tu);
  for (unsigned i = 0; i < n; ++i) {
    CXDiagnostic d = clang_getDiagnostic(tu, i);
    const CXDiagnosticSeverity severity = clang_getDiagnosticSeverity(d);
    if (severity < CXDiagnostic_Error) {
      clang_disposeDiagnostic(d);
      continue;
    }
    CXFile file = nullptr;
    unsigned line = 0;
    clang_getExpansionLocation(clang_getDiagnosticLocation(d), &file, &line, nullptr, nullptr);
    std::string where;
    if (file)
      where = shown(take(clang_getFileName(file)), root) + ":" + std::to_string(line) + ": ";
    std::string message = where + to_utf8_lossy(take(clang_getDiagnosticSpelling(d)));
    clang_disposeDiagnostic(d);
    return message;
  }
  return {};
}

// Where any source's includes may come from: the system's folders.
const char* const SYSTEM_INCLUDE_FOLDERS[] = {"/usr/include", "/usr/local/include", "/usr/lib"};

// The folders `source`'s includes may come from, as their real paths: the root, the source's
// own include folders and the system's.
std::vector<fs::path> allowed_folders(const ProjectSources& sources, const SourceFile& source) {
  std::vector<fs::path> folders = include_folders(source);
  folders.push_back(sources.root);
  for (const char* folder : SYSTEM_INCLUDE_FOLDERS) folders.emplace_back(folder);
  std::vector<fs::path> real;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::path r = fs::canonical(folder, ec);
    if (!ec) real.push_back(std::move(r));
  }
  return real;
}

// Why `tu` must not be read: the first file it read that is not a regular file, or lies
// outside `allowed`; empty when there is none.
std::string refused_inclusion(CXTranslationUnit tu, const fs::path& root,
                              const std::vector<fs::path>& allowed) {
  struct Check {
    const fs::path& root;
    const std::vector<fs::path>& allowed;
    std::string reason;
  } check{root, allowed, {}};
  clang_getInclusions(
      tu,
      [](CXFile file, CXSourceLocation*, unsigned, CXClientData data) {
        Check& c = *static_cast<Check*>(data);
        if (!c.reason.empty()) return;
        const std::string name = take(clang_getFileName(file));
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
          c.reason = "includes " + shown(name, c.root) + ", which is not a regular file";
          return;
        }
        std::error_code ec;
        const fs::path real = fs::canonical(name, ec);
        if (ec || std::none_of(c.allowed.begin(), c.allowed.end(),
                               [&](const fs::path& folder) { return inside(real, folder); }))
          c.reason = "includes " + shown(name, c.root) +
                     ", which is outside the project and the system's include folders";
      },
      &check);
  return check.reason;
}

// `types` with every type after the types it uses (pointers included, so a cycle keeps its
// first-met order).
std::vector<TypeDecl> in_dependency_order(std::vector<TypeDecl> types) {
  std::map<std::string, std::vector<size_t>> by_name;
  for (size_t i = 0; i < types.size(); ++i) by_name[types[i].name].push_back(i);
  std::vector<int> state(types.size(), 0);  // 0 new, 1 on the way, 2 placed
  std::vector<TypeDecl> ordered;
  std::function<void(size_t)> place = [&](size_t i) {
    if (state[i]) return;
    state[i] = 1;
    for (const std::string& used : types[i].uses)
      if (const auto it = by_name.find(used); it != by_name.end())
        for (size_t j : it->second) place(j);
    state[i] = 2;
    ordered.push_back(types[i]);
  };
  for (size_t i = 0; i < types.size(); ++i) place(i);
  return ordered;
}

}  // namespace

FileReader::FileReader() : index_(clang_createIndex(0, 0)) {}

FileReader::~FileReader() { clang_disposeIndex(index_); }

FileItems FileReader::read(const ProjectSources& sources, const SourceFile& source) {
  FileItems items;
  const fs::path full = sources.root / source.path;
  std::vector<std::string> args = {"-x", "c"};
  bool has_std = false;
  for (const std::string& a : source.args) {
    args.push_back(a);
    has_std |= a.starts_with("-std=");
  }
  if (!has_std) args.push_back("-std=gnu17");
  args.push_back("-ferror-limit=1");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  CXTranslationUnit tu = nullptr;
  const CXErrorCode code = clang_parseTranslationUnit2(
      index_, full.c_str(), argv.data(), static_cast<int>(argv.size()), nullptr, 0,
      CXTranslationUnit_DetailedPreprocessingRecord | CXTranslationUnit_KeepGoing, &tu);
  if (code != CXError_Success || !tu) {
    std::error_code ec;
    items.error = fs::exists(full, ec) ? "clang could not read it" : "no such file";
    return items;
  }
  // A file it may not read is named before any error, which could quote from it.
  items.error = refused_inclusion(tu, sources.root, allowed_folders(sources, source));
  if (items.error.empty()) items.error = first_error(tu, sources.root);
  if (items.error.empty()) items = UnitReader(sources.root, tu).read();
  clang_disposeTranslationUnit(tu);
  return items;
}

Inventory read_inventory(const ProjectSources& sources, int jobs, const ReadLimits& limits) {
  std::vector<size_t> c_files;  // by their index in sources.files
  for (size_t i = 0; i < sources.files.size(); ++i)
    if (sources.files[i].language == "c") c_files.push_back(i);
  const size_t at_once = std::min<size_t>(
      jobs > 0 ? static_cast<size_t>(jobs) : std::max(1u, std::thread::hardware_concurrency()),
      c_files.size());
  std::vector<FileItems> read = read_in_processes(sources, c_files, at_once, limits);

  Inventory inventory;
  std::set<std::pair<fs::path, std::string>> types_seen, constants_seen;
  std::set<std::string> globals_seen, functions_seen;
  for (size_t i = 0; i < c_files.size(); ++i) {
    FileItems& items = read[i];
    inventory.files.push_back({sources.files[c_files[i]].path, items.error});
    for (TypeDecl& t : items.types)
      if (types_seen.insert({t.origin.file, t.name}).second) inventory.types.push_back(std::move(t));
    for (Constant& k : items.constants)
      if (constants_seen.insert({k.origin.file, k.name}).second)
        inventory.constants.push_back(std::move(k));
    for (Global& g : items.globals)
      if (globals_seen.insert(g.id).second) inventory.globals.push_back(std::move(g));
    for (Function& f : items.functions)
      if (functions_seen.insert(f.id).second) inventory.functions.push_back(std::move(f));
    inventory.callbacks.insert(inventory.callbacks.end(), items.callbacks.begin(),
                               items.callbacks.end());
    for (c::SameArgument& s : items.same_arguments) inventory.same_arguments.push_back(std::move(s));
  }
  std::sort(inventory.callbacks.begin(), inventory.callbacks.end());
  inventory.callbacks.erase(std::unique(inventory.callbacks.begin(), inventory.callbacks.end()),
                            inventory.callbacks.end());
  // Only what the project defines counts among what an item uses.
  std::set<std::string> type_names, constant_names;
  for (const TypeDecl& t : inventory.types) type_names.insert(t.name);
  for (const Constant& k : inventory.constants) constant_names.insert(k.name);
  const auto keep = [](std::vector<std::string>& v, const std::set<std::string>& known) {
    std::erase_if(v, [&](const std::string& s) { return !known.count(s); });
  };
  for (TypeDecl& t : inventory.types) keep(t.uses, type_names);
  for (Global& g : inventory.globals) keep(g.uses, type_names);
  for (Function& f : inventory.functions) {
    keep(f.callees, functions_seen);
    keep(f.types_used, type_names);
    keep(f.globals_used, globals_seen);
    keep(f.constants_used, constant_names);
  }
  inventory.types = in_dependency_order(std::move(inventory.types));
  // Functions in file and line order; a header's among the files by its path.
  std::map<fs::path, size_t> file_rank;
  for (size_t i = 0; i < c_files.size(); ++i) file_rank[sources.files[c_files[i]].path] = i;
  std::stable_sort(inventory.functions.begin(), inventory.functions.end(),
                   [&](const Function& a, const Function& b) {
                     const auto ra = file_rank.count(a.origin.file) ? file_rank[a.origin.file] : SIZE_MAX;
                     const auto rb = file_rank.count(b.origin.file) ? file_rank[b.origin.file] : SIZE_MAX;
                     if (ra != rb) return ra < rb;
                     if (a.origin.file != b.origin.file) return a.origin.file < b.origin.file;
                     return a.origin.line < b.origin.line;
                   });
  return inventory;
}

}  // namespace tarnwick::project
