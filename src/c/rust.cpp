/*
 * Turns C type names into Rust's by looking them up in one fixed table, and spells Rust
 * references, slices and arrays by joining strings. The overload for a Type first goes by its
 * kind, then asks the same table, so a name has one answer either way. The spelling functions take
 * Rust text as it is given and do not check it.
 */
#include "c/rust.h"

#include <cctype>
#include <map>

namespace tarnwick::c {

// The whole name must match: `long` is found, while `long int` or `const int` gives none.
std::optional<std::string> rust_scalar(const std::string& c_name) {
  // clang-format off
  static const std::map<std::string, std::string> B = {
      {"char", "i8"},          {"signed char", "i8"},       {"unsigned char", "u8"},
      {"short", "i16"},        {"unsigned short", "u16"},   {"int", "i32"},
      {"unsigned int", "u32"}, {"long", "i64"},             {"unsigned long", "u64"},
      {"long long", "i64"},    {"unsigned long long", "u64"}, {"__int128", "i128"},
      {"unsigned __int128", "u128"}, {"_Bool", "bool"},     {"bool", "bool"},
      {"float", "f32"},        {"double", "f64"},           {"long double", "f64"},
      {"size_t", "usize"},     {"uintptr_t", "usize"},      {"ssize_t", "isize"},
      {"ptrdiff_t", "isize"},  {"intptr_t", "isize"},       {"int8_t", "i8"},
      {"int16_t", "i16"},      {"int32_t", "i32"},          {"int64_t", "i64"},
      {"uint8_t", "u8"},       {"uint16_t", "u16"},         {"uint32_t", "u32"},
      {"uint64_t", "u64"},     {"wchar_t", "i32"},          {"void", "()"}};
  // clang-format on
  const auto it = B.find(c_name);
  if (it == B.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> rust_scalar(const Type& t) {
  switch (t.kind) {
    case Type::Kind::builtin:
    case Type::Kind::std_typedef:
    case Type::Kind::typedef_:
      return rust_scalar(t.name);
    // Stops here by kind alone, so a struct tagged `size_t` is not taken for the typedef.
    default:
      return std::nullopt;
  }
}

// The size test guards r[1]. "u16" passes by its digit and "usize" by name; "f32" fails on its
// first letter.
bool is_rust_integer(const std::string& r) {
  return r.size() >= 2 && (r[0] == 'i' || r[0] == 'u') &&
         (std::isdigit(static_cast<unsigned char>(r[1])) || r == "isize" || r == "usize");
}

std::string rust_reference(const std::string& rust, bool mut) {
  return (mut ? "&mut " : "&") + rust;
}

std::string rust_slice(const std::string& element, bool mut) {
  return rust_reference("[" + element + "]", mut);
}

std::string rust_array(const std::string& element, long long n) {
  return "[" + element + "; " + std::to_string(n) + "]";
}

}  // namespace tarnwick::c
