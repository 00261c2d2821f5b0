#pragma once

#include <string>
#include <vector>

// A global's initializer as the compiler's front end resolved it: a tree of values shaped as the
// global's type (every element of an array, every member of a struct), with designators, brace
// elision, strings, casts, `sizeof` and `offsetof` already worked out. The inventory reads it
// (c/initializer_reading.cpp) and the skeleton writes it as Rust.
namespace tarnwick::c {

struct Value {
  enum class Kind {
    zero,      // all bits zero: no initializer for it, `{0}`'s rest, a null pointer
    integer,   // `integer`, as the expression's value before it is converted to the target
    floating,  // `floating`
    string,    // `text` the literal's bytes, without the NUL C adds
    function,  // `text` a function's id (Function::id; a function outside the project: its name)
    address,   // `text` a global's id: its address, `offset` elements on (`&t[3]`, `t + 3`)
    list,      // an array's or a struct's elements, a union's one member (`member`)
    unknown,   // what could not be worked out: `text` is its C, `reason` why
  } kind = Kind::zero;
  long long integer = 0;
  bool is_unsigned = false;  // integers: `integer`'s bits are an unsigned value
  double floating = 0;
  std::string text;
  long long offset = 0;
  // Lists: arrays by index, trailing zeros left out; structs one per field (TypeDecl::fields'
  // order, unnamed bit-fields included); unions the member initialized.
  std::vector<Value> elements;
  long long member = 0;  // unions: the index of the field `elements[0]` initializes
  std::string reason;    // unknown: "calls a function", "takes a member's address", ...
};

// Whether anything in `v` is unknown, and the first such value (null when none).
const Value* first_unknown(const Value& v);

// The ids of the globals whose address `v` holds, appended to `out`.
void addresses_in(const Value& v, std::vector<std::string>& out);

}  // namespace tarnwick::c
