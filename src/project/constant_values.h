#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <clang-c/Index.h>

// The values of object-like macros, worked out from their tokens as C's preprocessor and
// compiler would: literals, other macros, enumerators, casts, parentheses and arithmetic.
namespace tarnwick::project {

// Wide enough for every value of C's 64-bit types and the sums of two of them.
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

struct Value {
  enum class Kind { integer, floating, string } kind = Kind::integer;
  i128 i = 0;
  std::string type = "int";  // integers: "int", "unsigned int", "long", "unsigned long", ...
  double f = 0;              // floats; `type` is "double" or "float"
  std::string bytes;         // strings
};

// As C spells the value: "42", "-1", "2.5", "\"v1\"" (integers in decimal; a string's bytes that
// are not UTF-8 as octal escapes).
std::string value_text(const Value& v);

// A macro's value from the tokens of its body; names are other macros or enumerators, worked
// out through `lookup`. None when the tokens are not a constant expression.
using ValueLookup = std::function<std::optional<Value>(const std::string&)>;
std::optional<Value> evaluate_tokens(std::vector<std::pair<CXTokenKind, std::string>> tokens,
                                     const ValueLookup& lookup);

}  // namespace tarnwick::project
