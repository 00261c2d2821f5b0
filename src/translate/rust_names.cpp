/*
 * Turns C identifiers, type names and file names into names for Rust code. Clashes with keywords,
 * primitive types or well-known library names are settled by an r# prefix, a change of case or a
 * trailing underscore, depending on the kind of name. The functions share only constant lookup
 * tables, and they do not notice when two inputs give the same name.
 */
#include "translate/rust_names.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace tarnwick::translate {
namespace {

// Contextual words such as union are left out because Rust accepts them as identifiers. The
// transparent std::less<> lets a string_view be looked up without building a string.
const std::set<std::string, std::less<>>& keywords() {
  static const std::set<std::string, std::less<>> K = {
      "as",    "break",  "const",    "continue", "crate",  "else", "enum",  "extern", "false",
      "fn",    "for",    "if",       "impl",     "in",     "let",  "loop",  "match",  "mod",
      "move",  "mut",    "pub",      "ref",      "return", "self", "Self",  "static", "struct",
      "super", "trait",  "true",     "type",     "unsafe", "use",  "where", "while",  "async",
      "await", "dyn",    "abstract", "become",   "box",    "do",   "final", "macro",  "override",
      "priv",  "typeof", "unsized",  "virtual",  "yield",  "try"};
  return K;
}

// These three tests are ASCII only and ignore the locale, so bytes of a multi-byte character fail
// them all.
bool upper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
bool lower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}
bool digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// A type's name the prelude or std's derives claim.
bool claimed(std::string_view name) {
  static const std::set<std::string_view> CLAIMED = {
      "Self", "Option", "Result", "Box",     "String",    "Vec",  "Some", "None",  "Ok",   "Err",
      "Copy", "Clone",  "Debug",  "Default", "PartialEq", "Send", "Sync", "Sized", "Drop", "Fn"};
  return CLAIMED.contains(name);
}

// The space in each tag matters: "struct point" gives "point", while "structure" stays whole.
std::string_view untagged(std::string_view c_name) {
  for (std::string_view tag : {"struct ", "union ", "enum "})
    if (c_name.starts_with(tag)) c_name.remove_prefix(tag.size());
  return c_name;
}

}  // namespace

bool is_keyword(std::string_view word, bool with_2024) {
  return keywords().contains(word) || (with_2024 && word == "gen");
}

std::string rust_identifier(std::string_view name) {
  if (name.empty() || name == "_") return "__";
  static const std::set<std::string_view> SUFFIXED = {"self", "Self", "super", "crate",
                                                      "None", "Some", "Ok",    "Err"};
  // Must come before the keyword test: self, Self, super and crate are keywords that Rust does not
  // allow as raw identifiers. The other four would name the prelude's variants in a pattern
  // instead of binding a variable.
  if (SUFFIXED.contains(name)) return std::string(name) + "_";
  if (is_keyword(name)) return "r#" + std::string(name);
  return std::string(name);
}

std::string rust_type_name(std::string_view c_name) {
  const std::string_view bare = untagged(c_name);
  static const std::set<std::string_view> PRIMITIVE = {
      "i8",  "i16", "i32", "i64", "i128", "isize", "u8",   "u16", "u32",
      "u64", "u128", "usize", "f32", "f64", "bool",  "char", "str"};
  const bool identifier =
      !bare.empty() && bare != "_" && !digit(static_cast<unsigned char>(bare[0])) &&
      std::all_of(bare.begin(), bare.end(), [](char ch) {
        const unsigned char c = static_cast<unsigned char>(ch);
        return lower(c) || upper(c) || digit(c) || c == '_';
      });
  // "struct point" stays "point", but "type" becomes "Type", and "Vec" becomes "Vec_" through the
  // claimed check in camel_type_name.
  if (!identifier || is_keyword(bare) || PRIMITIVE.contains(bare) || claimed(bare))
    return camel_type_name(c_name);
  return std::string(bare);
}

std::string camel_type_name(std::string_view c_name) {
  c_name = untagged(c_name);
  // Decides whether capitals inside a word are lowered: HTTP_SERVER gives HttpServer, while fooBar
  // has lower-case letters and keeps its inner capital as FooBar.
  const bool all_upper = std::none_of(c_name.begin(), c_name.end(),
                                      [](char c) { return lower(static_cast<unsigned char>(c)); });
  std::string out;
  bool start = true;
  for (const char ch : c_name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '_') {
      start = true;
      continue;
    }
    if (start && lower(c))
      out += static_cast<char>(c - 'a' + 'A');
    else if (!start && all_upper && upper(c))
      out += static_cast<char>(c - 'A' + 'a');
    else
      out += ch;
    start = false;
  }
  // Covers names with nothing but underscores, which give "T", and a leading digit, as in "3d" to
  // "T3d". The claimed check follows because capitalizing can create a clash: "option" gives
  // "Option_".
  if (out.empty() || digit(static_cast<unsigned char>(out[0]))) out = "T" + out;
  if (claimed(out)) out += "_";
  return out;
}

std::string snake_case(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // The cast is needed because the std character tests are undefined for negative char values.
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isupper(c)) {
      out += static_cast<char>(c);
      continue;
    }
    const auto at = [&](size_t k) { return static_cast<unsigned char>(name[k]); };
    const bool after_lower = i > 0 && (std::islower(at(i - 1)) || std::isdigit(at(i - 1)));
    // Splits a run of capitals before its last letter when a lower-case one follows, so HTTPServer
    // gives http_server; after_lower handles fooBar.
    const bool before_lower =
        i + 1 < name.size() && std::islower(at(i + 1)) && i > 0 && std::isupper(at(i - 1));
    if ((after_lower || before_lower) && !out.empty() && out.back() != '_') out += '_';
    out += static_cast<char>(std::tolower(c));
  }
  return out;
}

// Works byte by byte, so the length is kept and a two-byte character becomes two underscores.
// Keywords and leading digits are left to the caller.
std::string rust_word(std::string_view text) {
  std::string name;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    name += lower(c) || digit(c) || c == '_' ? ch
            : upper(c)                       ? static_cast<char>(c - 'A' + 'a')
                                             : '_';
  }
  return name;
}

std::string module_name(const std::filesystem::path& file) {
  std::string out = rust_word(file.stem().string());
  if (out.empty() || out == "_" || digit(static_cast<unsigned char>(out[0]))) out = "m_" + out;
  // Keeps util.h (util_h) apart from util.c (util). Added before the clash test, so type.h gives
  // type_h and only type.c needs the extra underscore, as type_.
  if (file.extension() == ".h") out += "_h";
  static const std::set<std::string> CLAIMED = {"lib",   "main",  "std",  "core",
                                                "alloc", "build", "test", "proc_macro"};
  if (is_keyword(out) || CLAIMED.contains(out)) out += "_";
  return out;
}

}  // namespace tarnwick::translate
