#pragma once

#include <functional>
#include <string>
#include <vector>

#include "project/inventory.h"

// A C struct or union laid out in Rust at the offsets clang computed, and proved so:
//   - `#[repr(C)]`, `#[repr(C, packed)]` / `packed(N)` where C's alignment is below its members'
//     (a packed attribute, #pragma pack), `#[repr(C, align(N))]` where it is above (an aligned
//     attribute, `_Alignas`, a member's aligned attribute);
//   - padding `_pad_N: [u8; n]` where C leaves more room than Rust's own rules would (a member's
//     `_Alignas`, a packed record's aligned attribute, an unnamed bit-field);
//   - each run of bit-fields one storage `_bitfield_N: [u8; n]` over the bytes C gives them, with
//     an accessor per named bit-field, `name()` and `set_name(v)`, reading and writing its width
//     at its bit offset (little-endian, as this platform's ABI places them; signed ones sign
//     extended);
//   - a member whose Rust type has not C's size (`long double`, a system type held by value such
//     as `jmp_buf`, `va_list` or `struct stat`) kept as its bytes, in integers of its alignment
//     (`u128` for a long double), and a member C places off its type's alignment (a packed
//     record's member of an over-aligned type) as `[u8; n]`: both with a comment naming the C;
//   - a flexible array member as `[T; 0]`, which takes no room and aligns as T, as in C;
//   - an anonymous struct or union member as a field `anon_N` of its own record type
//     `<record>_anon_N` (laid out and asserted as any other), with a comment saying that C's
//     `v.a` of its member `a` is `v.anon_N.a` in Rust.
// After the type, `const _: () = assert!(...)` lines assert its size and alignment and each
// field's offset with clang's numbers, so a crate that compiles is laid out as the C is.
namespace tarnwick::project {

// One of the record's fields as the skeleton's type mapping gives it, in TypeDecl::fields'
// order (unnamed bit-fields included).
struct LayoutMember {
  std::string name;  // its Rust name ("r#type"); empty for an unnamed bit-field
  // Its Rust type, or empty when the mapping has none of C's size: then it is kept as its bytes.
  std::string rust;
  // Bit-fields: the primitive `rust` is or aliases ("u32", "i8", "bool"), for the accessors.
  std::string scalar;
  std::string c_type;         // C's spelling of its type, for comments ("long double")
  bool over_aligned = false;  // its Rust type has an align attribute: no packed record holds it
  std::string comment;        // a line above the field, or empty (how an anonymous member's
                              // members are reached)
};

struct RustRecord {
  std::string repr;  // "#[repr(C)]", "#[repr(C, packed)]", "#[repr(C, align(16))]"
  struct Field {
    std::string name, type;
    std::string zero;     // all zero, for the fields the layout chose (padding, bytes)
    std::string comment;  // empty, or what it holds of the C
    int member = -1;      // the LayoutMember it holds as its Rust type; -1: one of the above
  };
  std::vector<Field> fields;  // in order, padding and bit-field storage included
  std::string methods;        // an `impl` block with the bit-fields' accessors, or empty
  std::string assertions;     // the size, alignment and offset assertions, or empty
  bool over_aligned = false;  // `align(N)`: a packed record must keep it as bytes
  bool large_array = false;   // it added an array over 32 elements: it cannot derive Default
  // A line per member kept as its bytes, for the report:
  // "struct ld: x (long double) is kept as its 16 bytes".
  std::vector<std::string> notes;
};

// `d`, a struct or union called `rust_name` in Rust, laid out from clang's numbers; `members`
// are its fields, one per TypeDecl::Field. A record without those numbers (an inventory that
// holds none) keeps its members in order under `#[repr(C)]`, without assertions.
RustRecord lay_out(const TypeDecl& d, const std::string& rust_name,
                   const std::vector<LayoutMember>& members);

// The record's Rust after its origin comment: repr, `#[derive(derives)]`, the type with its
// fields, the accessors' `impl` and the assertions.
std::string record_text(const RustRecord& r, bool is_union, const std::string& rust_name,
                        const std::string& derives);

// A constant of the record that is all zero: `Name { a: 0, _bitfield_1: [0; 4] }` (a union by
// its first field), `member_zero(i)` the zero of LayoutMember i as the user's module names it.
std::string record_zero(const RustRecord& r, bool is_union, const std::string& rust_name,
                        const std::function<std::string(int)>& member_zero);

}  // namespace tarnwick::project
