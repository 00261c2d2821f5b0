#pragma once

#include <string>
#include <vector>

// C's types as a project's C and the behaviour check's sources hold them, read once by the
// compiler's front end (project/inventory.cpp, c/source.cpp) and read by everything that maps C
// to Rust.
namespace tarnwick::c {

struct Type {
  enum class Kind {
    builtin,      // `name` canonical: "int", "unsigned long", "char", "_Bool", "double", "void"
    std_typedef,  // a standard integer typedef, kept by name: "size_t", "int32_t", "uint8_t" ...
    typedef_,     // a typedef of the project, by name: "record_t"
    struct_,      // a struct, union or enum by `name`: its tag, or without one the typedef
    union_,       // that names it ("point"), or for a field's own "struct_field" (`tagged` false)
    enum_,
    pointer,   // to inner[0]
    array,     // of inner[0], `extent` elements
    function,  // inner[0] the result, the rest the parameters
    other,     // one the model does not take apart (a C++ reference): `name` as written
  } kind = Kind::builtin;
  std::string name;
  bool is_const = false;
  bool tagged = false;  // struct, union, enum: spelled with its keyword ("struct point")
  // builtin and std_typedef: the size in bits (0 for void) and, for integers, the sign.
  int bits = 0;
  bool is_signed = false;
  std::vector<Type> inner;
  long long extent = -1;  // arrays; -1 when none is given (`T []`)
  bool variadic = false;  // functions: "..." after the parameters

  const Type& pointee() const { return inner.at(0); }  // pointers; an array's element
  const Type& result() const { return inner.at(0); }   // functions
  bool is_function_pointer() const {
    return kind == Kind::pointer && pointee().kind == Kind::function;
  }
};

// Every other typedef (the system's) is read as the type it names.
bool is_std_typedef(const std::string& name);

// The builtin type or standard typedef `name` ("unsigned long", "size_t") for this platform,
// `is_const` as given; a builtin other than C's standard ones keeps `bits` (0 when unknown).
Type named(const std::string& name, bool is_const = false, int bits = 0);
Type pointer_to(Type pointee, bool is_const = false);

// C's own spelling of `t`, built the same way everywhere:
//   "int", "size_t", "record_t", "struct record", "point"   by name (see Type::Kind)
//   "const T"                       a const T (T not a pointer)
//   "T *", "T * const"              a pointer to T, a const pointer to T
//   "T [4]", "T []"                 arrays
//   "int (*)(int, const char *)"    a pointer to a function ("..." last when variadic)
//   "int (int)"                     a function
std::string spelling(const Type& t);

}  // namespace tarnwick::c
