/*
 * Builds values of the C type model and writes them back as C text. A leaf type gets its size and
 * sign from a fixed table, pointers wrap one more level around it, and the spelling recurses
 * through `inner` until it reaches a type that has a name. The tables are function-local statics,
 * filled on first use and never changed.
 */
#include "c/types.h"

#include <climits>
#include <limits>
#include <map>
#include <set>

namespace tarnwick::c {
namespace {

// The floating types carry `is_signed` true as well, so the sign alone does not tell an integer
// from a double.
struct Width {
  int bits;
  bool is_signed;
};

// C's standard builtin types and integer typedefs on this platform (the front end shares its
// ABI).
const std::map<std::string, Width>& widths() {
  // Taken from the compiler that builds this program: 64 where `long` has eight bytes, 32 where it
  // has four.
  constexpr int LONG = sizeof(long) * CHAR_BIT;
  constexpr bool CHAR_SIGNED = std::numeric_limits<char>::is_signed;
  // clang-format off
  static const std::map<std::string, Width> W = {
      {"char", {8, CHAR_SIGNED}},   {"signed char", {8, true}},     {"unsigned char", {8, false}},
      {"short", {16, true}},        {"unsigned short", {16, false}}, {"int", {32, true}},
      {"unsigned int", {32, false}}, {"long", {LONG, true}},        {"unsigned long", {LONG, false}},
      {"long long", {64, true}},    {"unsigned long long", {64, false}},
      {"__int128", {128, true}},    {"unsigned __int128", {128, false}},
      {"_Bool", {8, false}},        {"bool", {8, false}},           {"float", {32, true}},
      {"double", {64, true}},       {"long double", {128, true}},   {"void", {0, false}},
      {"size_t", {64, false}},      {"ssize_t", {64, true}},        {"ptrdiff_t", {64, true}},
      {"intptr_t", {64, true}},     {"uintptr_t", {64, false}},     {"int8_t", {8, true}},
      {"int16_t", {16, true}},      {"int32_t", {32, true}},        {"int64_t", {64, true}},
      {"uint8_t", {8, false}},      {"uint16_t", {16, false}},      {"uint32_t", {32, false}},
      {"uint64_t", {64, false}},    {"wchar_t", {32, true}}};
  // clang-format on
  return W;
}

// `from` is 1 for a function type, whose inner[0] is the result. With inner {int, int, const char
// *} and variadic set this gives "int, const char *, ..."; with no parameters it gives "..." or
// nothing.
std::string joined(const std::vector<Type>& types, size_t from, bool variadic) {
  std::string s;
  for (size_t i = from; i < types.size(); ++i) s += (i > from ? ", " : "") + spelling(types[i]);
  if (variadic) s += types.size() > from ? ", ..." : "...";
  return s;
}

}  // namespace

bool is_std_typedef(const std::string& name) {
  static const std::set<std::string> NAMES = {
      "size_t",  "ssize_t", "ptrdiff_t", "intptr_t", "uintptr_t", "int8_t",   "int16_t",
      "int32_t", "int64_t", "uint8_t",   "uint16_t", "uint32_t",  "uint64_t", "wchar_t"};
  return NAMES.contains(name);
}

Type named(const std::string& name, bool is_const, int bits) {
  Type t;
  t.kind = is_std_typedef(name) ? Type::Kind::std_typedef : Type::Kind::builtin;
  t.name = name;
  t.is_const = is_const;
  t.bits = bits;
  // The table wins over the caller's `bits`: named("size_t", false, 32) still has 64. A name it
  // lacks stays a builtin with the given bits and `is_signed` false.
  if (const auto w = widths().find(name); w != widths().end()) {
    t.bits = w->second.bits;
    t.is_signed = w->second.is_signed;
  }
  return t;
}

Type pointer_to(Type pointee, bool is_const) {
  Type t;
  t.kind = Type::Kind::pointer;
  t.is_const = is_const;
  t.inner.push_back(std::move(pointee));
  return t;
}

std::string spelling(const Type& t) {
  const std::string konst = t.is_const ? " const" : "";
  switch (t.kind) {
    case Type::Kind::pointer:
      // Tested before the plain pointer because the star belongs inside the parentheses, between
      // result and parameters.
      if (t.is_function_pointer()) {
        const Type& f = t.pointee();
        return spelling(f.result()) + " (*)(" + joined(f.inner, 1, f.variadic) + ")" + konst;
      }
      // A pointer's own const follows the star while its pointee's leads, so a const pointer to
      // const char reads "const char * const".
      return spelling(t.pointee()) + " *" + konst;
    case Type::Kind::array:
      return spelling(t.pointee()) + " [" + (t.extent >= 0 ? std::to_string(t.extent) : "") + "]";
    case Type::Kind::function:
      return spelling(t.result()) + " (" + joined(t.inner, 1, t.variadic) + ")";
    case Type::Kind::struct_:
    case Type::Kind::union_:
    case Type::Kind::enum_: {
      const char* keyword = t.kind == Type::Kind::struct_  ? "struct "
                            : t.kind == Type::Kind::union_ ? "union "
                                                           : "enum ";
      // An untagged type goes by its bare name, since the keyword is only valid before a tag.
      return (t.is_const ? "const " : "") + (t.tagged ? keyword : std::string()) + t.name;
    }
    default:
      return (t.is_const ? "const " : "") + t.name;
  }
}

}  // namespace tarnwick::c
