#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// The functions of a C or C++ source as its compiler's front end sees them, and what the
// behaviour check can pass them.
namespace tarnwick::behaviour {

// A type the check can pass or compare, as C spells it and as the Rust translation should.
struct CType {
  enum class Kind { integer, boolean, floating, string, array } kind = Kind::integer;
  int bits = 32;               // integers and floats: 8 to 64
  bool is_signed = true;       // integers
  std::string c;               // the C type, canonical: "unsigned int", "enum color", "double"
  std::string rust;            // what it corresponds to: "u32", "f64", "&str", "&[i32]"
  std::vector<std::int64_t> enumerators;  // the named values of an enum, for inputs
  std::shared_ptr<CType> element;         // arrays: the element type
};

// One parameter as the Rust function takes it: an array with its length counts as one.
struct CParam {
  std::string name;
  CType type;
  CType length;  // arrays: the type of the length that follows the pointer in C
};

struct CFunction {
  std::string name;       // as declared: "add_counters"
  std::string call;       // how the driver names it: "add_counters", "geom::area"
  std::vector<CParam> params;
  CType result;
  std::string unsupported;  // why it is not checked; empty when it is
};

struct CSource {
  bool cplusplus = false;
  std::vector<CFunction> functions;  // defined in the source with external linkage, in order
};

// The functions defined in `main_file` according to `ast_json`, its translation unit as
// `clang -Xclang -ast-dump=json` prints it (headers included). Pure: no input or output.
Result<CSource> read_ast(std::string_view ast_json, bool cplusplus, const std::string& main_file);

// Reads `source` with `clang` (as C, else as C++ when it is not C). Fails with the first
// error the front end reports when it is neither.
Result<CSource> read_functions(const std::filesystem::path& source, const std::string& clang);

}  // namespace tarnwick::behaviour
