#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// The functions of a C or C++ source as its compiler's front end sees them (c/source.h), and
// what the behaviour check can pass them.
namespace tarnwick::behaviour {

// A type the check can pass or compare, as C spells it and as the Rust translation should.
//   integer, boolean, floating  a value: u32, bool, f64
//   string   `const char *` ending at its NUL: &str (or &[u8])
//   array    `const T *` with a length: &[T]; without one, where the body reaches a fixed
//            number of elements (`count`): &[T; N] (or a slice of that length)
//   bytes    `const char *` (signed, unsigned) with a length: &[u8] (or &str where the bytes are
//            UTF-8)
//   buffer   `T *` with a length or capacity: &mut [T]; with a fixed `count`, &mut [T; N]
//   out      `T *` to one value the function writes: &mut T
//   record   a plain-data struct: by value S, `const S *` as &S, `S *` as &mut S
//   fixed    a struct's array field `T [N]`: [T; N]
//   handle   a pointer to a struct that one function makes and others use, its fields unread:
//            made as Box<S> (or S, or an Option of either), used as &S or &mut S
//   made     `S **` through which the function hands back a handle it made (`*out = s;`), its
//            `element` that handle: &mut *mut S (or Option<&mut *mut S>, *mut *mut S,
//            &mut Option<Box<S>>)
//   room     `void *` with its size on which the function sets up the handle it returns
//            (`S *init(void *buffer, size_t size)`), its `element` that handle: the caller's
//            memory for one S, as *mut c_void (or &mut S, Option<&mut S>, *mut S), and its size
struct CType {
  enum class Kind {
    integer, boolean, floating, string, array, bytes, buffer, out, record, fixed, handle, made,
    room
  } kind = Kind::integer;
  enum class Access { value, read, write } access = Access::value;  // records and handles
  int bits = 32;               // integers and floats: 8 to 64
  bool is_signed = true;       // integers
  std::string c;               // the C type, canonical: "unsigned int", "enum color", "double"
  std::string rust;            // what it corresponds to: "u32", "f64", "&str", "&[i32]"
  std::vector<std::int64_t> enumerators;  // the named values of an enum, for inputs
  std::shared_ptr<CType> element;         // arrays, bytes, buffers, out, fixed: the element
                                          // (made, room: the handle)
  std::size_t count = 0;  // fixed, and arrays and buffers without a length: the elements
  // Records and handles: the struct's name as C has it ("point", "SHA256_CTX"); records also
  // their fields in order, and the Rust struct's path and field names once the translation is
  // read (a handle only its path).
  std::string tag;
  std::vector<std::string> field_names;
  std::vector<CType> field_types;
  std::vector<std::string> rust_fields;
  // Handles: the struct or union that holds this one as a field, and that field ("LZ4_stream_u",
  // "internal_donotuse"), when one of the source's does: state a public handle wraps; and that
  // field's name in the Rust, once the translation is read and has it.
  std::string inside, inside_field, inside_rust;
};

// Whether a type is one of the values the check passes by value and reads back whole.
bool is_scalar(const CType& t);
// Whether the function hands anything back through its parameters.
bool writes_back(const CType& t);

// One parameter as the Rust function takes it: an array with its length counts as one.
struct CParam {
  std::string name;
  CType type;
  CType length;                // arrays, bytes, buffers: the type of the length in C
  bool length_before = false;  // the length comes before the pointer in C
};

struct CFunction {
  std::string name;       // as declared: "add_counters"
  std::string call;       // how the driver names it: "add_counters", "geom::area"
  std::vector<CParam> params;
  CType result;
  bool returns = true;      // false for void: the outputs are its results
  std::string unsupported;  // why it is not checked; empty when it is
  // How the Rust hands back what the C writes through its parameters:
  //   same     it takes the same parameters (`&mut T`, `&mut [T]`)
  //   option   `Option<T>` (a tuple for several out-values): None where the C's status is a
  //            failure, Some(the out-values) where it is not. Failures are the negative
  //            statuses when the C returns any; else 0, or anything but 0, whichever reading
  //            the Rust agrees with more often.
  //   result   `Result<T, E>`: as an Option, with any error for None.
  //   tuple    a tuple (or one value): the C's result, if any, then its out-values in order
  //   collect  `String` or `Vec<T>`: the C's one buffer up to the length the C returns
  // The Rust takes no parameter for what it returns, nor the buffer's capacity.
  enum class Shape { same, option, result, tuple, collect } shape = Shape::same;
  // A call sequence over one context struct, checked as one: its functions, each taking the
  // context first, in the order they are called: the setup, then the steps (any number of
  // times, from `steps_from`), then the finishing calls (from `finals_from`).
  // Over a handle, the setup is the function that makes it and takes no handle, and the last
  // finishing call may be the one that frees it, whose Rust may be missing (dropping frees).
  std::vector<CFunction> sequence;
  std::size_t steps_from = 1, finals_from = 1;
  std::vector<std::string> sequence_rust;  // the Rust name of each; empty for a missing free
  bool handle = false;                     // over a handle rather than a context struct
  bool frees = false;                      // over a handle: the last member frees it
  bool guessed = false;                    // the roles were guessed from the names
};

// The handle `f` makes: its result, or the handle of its one `made` parameter where it returns
// no handle; null when it makes none, or more than one.
const CType* made_handle(const CFunction& f);

// The literals a source compares against and computes with: the seeds of its inputs.
struct Dictionary {
  std::vector<std::string> words;         // characters and strings
  std::vector<std::int64_t> numbers;      // integer constants
};

struct CSource {
  bool cplusplus = false;
  std::vector<CFunction> functions;  // defined in the source, static ones too, in order
  Dictionary dictionary;             // from the bodies of the functions in the main file
};

// Reads `source` with the front end (c::read_source: as C, else as C++ when it is not C, in a
// reading process of its own) and gives the check's roles of what it defines. Fails with the
// first error the front end reports when it is neither, or why it could not be read.
// `args` are the original's own -I, -D, -U and -std arguments.
Result<CSource> read_functions(const std::filesystem::path& source,
                               const std::vector<std::string>& args = {});

// The Rust type a C type corresponds to, as the check and a project's skeleton write it:
// scalars as Rust's primitives, a `const char *` with a length as &[u8], `T *` with a length
// as &[T] or &mut [T], a struct by its CamelCase name (by reference where C passes a pointer):
// the roles on top of c/rust.h's mapping, which the skeleton writes too.
std::string rust_type(const CType& t);

}  // namespace tarnwick::behaviour
