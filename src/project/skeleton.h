#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project/inventory.h"
#include "project/units.h"
#include "translate/scratch.h"

// The Rust crate laid out from a project's inventory: one module per C source file, the types
// of a header in that header's own module (one definition per type), and every function as a
// stub with the signature its translation must keep, so the crate compiles before any body is
// translated.
//
// How C becomes Rust here, from the inventory's model of C (as the behaviour check passes
// values, but for `const char *` with a length, which it takes as `&str`; the scalars are
// c::rust_scalar's, names translate/rust_names.h's):
//   char -> i8 (plain char is signed on this platform), signed char -> i8, unsigned char -> u8,
//   short -> i16, int -> i32, long and long long -> i64 (unsigned: u16, u32, u64),
//   size_t/uintptr_t -> usize, ssize_t/ptrdiff_t/intptr_t -> isize, intN_t/uintN_t -> iN/uN,
//   _Bool -> bool, float -> f32, double and long double -> f64, void result -> none (a struct's
//   long double field: its bytes, see below).
//   Parameters that point to data get a role from how the body uses them (c/param_use.h,
//   project/pointer_roles.h), in this order, the first that applies:
//   - its function is named as a value (`each(v, n, bump)`, `{ "add", add }`, `h = on_end;`):
//     the role every such function of its type (the same Rust with raw pointers, typedef or
//     not) gives that parameter by the rules below, and every function pointer of that type
//     takes it too (`typedef void (*visit_fn)(int *value, void *ctx);` with only
//     `static void bump(int *value, void *ctx) { (*value)++; }` named as one:
//     `Option<fn(&mut i32, *mut core::ffi::c_void)>`); written when any writes it, in Option
//     when any compares it with NULL; a function that does nothing with it (`(void)ctx;`) has
//     no say unless none does anything; one that borrows one element and one that slices agree
//     as the slice (its length parameter dropped from both); raw when one leaves it raw or they
//     disagree (one frees, one borrows; one reads text, one writes bytes), or convert a
//     `void *` to different types;
//   - it may be the same memory as another parameter that is written (`if (dst == src)`,
//     a call `add_into(v, v, n)`): both raw;
//   - kept beyond the call (`list->head = node;`, `g_last = p;`, or by a function it is
//     handed to): raw, on purpose, the reason saying where; kept by a callee only in memory of
//     the caller's own, gone when it returns, it is not kept (`struct keeper k;
//     keep_name(&k, name);`, or a local pointer from malloc() that the caller frees) unless
//     that memory or a pointer in it leaves the function (`return k;`, `*out = k.name;`);
//     likewise an initializer of such a local (`struct keeper k = {name};`); stored through a
//     pointer-to-pointer parameter (`*next = ptr;`, `out[0] = v;`) it is given back, a raw
//     pointer the caller can only use in `unsafe`, not kept, and so through a callee that is
//     handed the caller's own such parameter or the address of the pointer itself
//     (`scan(ptr, end, next)`, `scan(ptr, end, &ptr)`); handed the address of a field or of
//     another local (`scan(ptr, end, &s->tok)`, `&q`) it is kept there;
//   - returned or given back, not const and not written by the body (`struct node
//     *self_of(struct node *n) { return n; }`, `*out = s + 1;`): raw, for the caller may change
//     what the result points to;
//   - `void *` converted to one other pointer type, by a cast or an assignment, and never to
//     bytes (`const struct hdr *h = p;`, `((struct hdr *)p)->n = 0`, passed to a `T *`
//     parameter): the role that type would have (`&hdr`, `&mut hdr`, `&[hdr]`, ...);
//     converted to several types: raw;
//   - `void *` used as bytes of many elements (`const unsigned char *b = data; ... b[i]`, or
//     handed to `memcpy`, `memset`, ... unconverted): `&[u8]` / `&mut [u8]`, a length
//     parameter bounding it as below (`memcpy(dst, src, n)` bounds dst and src by n, a pointer
//     to T by `n * sizeof(T)`); else raw;
//   - a struct or union outside the project (`FILE *`, `struct stat *`): a reference, `&T` or
//     `&mut T` as below (a call outside the project that takes it not const writes it), to an
//     opaque type of that name in the crate's `c_foreign` module (`#[repr(C)] pub struct
//     _IO_FILE { _opaque: [u8; 0] }`); many of them or freed: raw; any other
//     type the mapping has no Rust for: raw;
//   - a parameter declared as an array is the pointer to its element that C makes of it
//     (`int v[4]` is `int *v`; `va_list ap` is `struct __va_list_tag *ap`, which a call
//     such as `vsnprintf(buf, n, fmt, ap)` takes on: `ap: &mut c_foreign::__va_list_tag`);
//   - a conversion of any other pointer to another type (`(unsigned char *)ints`): raw;
//   - freed (`free(n)`, or handed to a function that frees it): `Box<T>` for one element
//     (`Option<Box<T>>` when compared with NULL), raw for many;
//   - plain `char` neither written nor indexed below a parameter (`strlen(s)`): `&str`;
//   - many elements (`p[i]`, `p + 1`, `*p++`, or a library call that reads many: `memcpy`):
//     `&[T]`, or `&mut [T]` when an element is written (char: u8); a parameter below which
//     every index stays (`for (i = 0; i < n; i++) p[i]`, `i < n / 2`, `p[n - 1 - i]`,
//     `p[k++]` under `k < n`, `p + n`, `while (n--) *p++`, `n > 1 ? p[0] + p[1] : 0`) is the
//     slice's length and left out of the Rust; any other integer after it stays
//     (`int sum3(const int *v, int count) { return count > 0 ? v[0] + v[1] + v[2] : 0; }`);
//     a library call counts under its own name when written as a builtin
//     (`__builtin___strcpy_chk(dst, ...)` is strcpy's: `dst: &mut [u8]`);
//   - handed to a call through a function pointer (`g_peek(v)`, `enc->scan[k](enc, p, end)`):
//     used as every function of the project that the project names as a value of that pointer's
//     type (the same Rust with raw pointers) uses it, kept where one keeps it; not known when
//     there is none or a function outside the project is one too (`release_fn g = free;`);
//   - one element handed to a call whose use is not known (`fill(p)` with `fill` outside the
//     project, as a pointer to const data too, or a function pointer as above) when the
//     pointee is not a struct: raw;
//   - else one element: `&T`, or `&mut T` when written (`*out = 1`, `s->n++`, `&p->x` taken,
//     an array member used as a pointer to data not const other than by a library reader:
//     `char *s = p->name; s[0] = 0;`, `strcpy(p->name, src)`, but not `strlen(p->name)`),
//     a pointer to a pointer as `&mut *mut T`.
//   Compared with NULL or tested (`if (!p)`, `p ? p->n : 0`): the role inside `Option<..>`.
//   What a raw parameter is left for is the function's `raw_pointers`, which the report lists.
//   Results, fields, globals and typedefs: pointers are raw pointers.
//   A pointer to a function -> `Option<fn(..) -> R>` (`unsafe extern "C" fn` when variadic).
//   struct -> `#[repr(C)] #[derive(Clone, Copy, Debug, Default, PartialEq)] pub struct
//   name` with pub fields (Default dropped when a field has none: a raw pointer, an array
//   over 32; a union derives Clone and Copy only, and a struct holding one drops the rest).
//   Its layout is clang's, asserted after it (skeleton_layout.h): packed / align(N) reprs,
//   padding, bit-fields as byte storage with `name()` / `set_name()` accessors, and a field
//   whose Rust type would not have C's size (long double, a system type held by value such as
//   jmp_buf or va_list) as its bytes, listed in the report.
//   enum -> `pub type Name = u32;` (i32 when a value is negative) and a `pub const` per value.
//   typedef -> `pub type`; object-like macro and enumerator -> `pub const`.
//   A global -> an item with its C initializer's value, worked out by the compiler's front end
//   (c::Value) and written as a constant expression: nested arrays and structs of any size,
//   designators, unions by the member set, `char[]` strings as `*b"..\0"` (an i8 array through
//   `core::mem::transmute`), pointers to strings as `b"..\0".as_ptr() as *const i8`, function
//   pointers as `Some(crate::module::f)` when f's Rust signature is the pointer's type, malloc,
//   calloc, realloc and free as the crate's `c_alloc` module's counterparts (blocks that keep
//   their size, so they work without C's allocator), addresses of globals as
//   `(&raw const crate::module::g as *const T).wrapping_offset(k)`. Which item:
//     `pub static mut` when a function writes it (assigns it or a part, `++`/`--`, passes its
//       address or an array of it as a pointer to something not const: `memset(buf, ...)`), or
//       it is not const in C and another global holds its address (a pointer that may write it):
//       translated bodies use it in `unsafe` blocks, from one thread, as the C does;
//     `pub static` when nothing writes it and it holds no raw pointer;
//     `pub const` when nothing writes it and it holds raw pointers, which a `static` cannot hold
//       (they are not Sync), but no global's address and no other global points at it
//       (`const char *const names[] = {"a", "b"};`); else `pub static mut`.
//   (`static` without `pub` when static in C.) A value it cannot write (a function outside the
//   project, a function whose Rust signature differs from the pointer's, a member's address, a
//   nested designator followed by positional values) starts as zero and is listed in
//   Skeleton::data_lost. A type outside the project that is used by value
//   (a system struct) -> `()`. A variadic function drops its `...` (the stub's comment says so).
// A function-like macro that the functions of SHARED_MACRO_UNITS units or more expand
// (project/macros.h) is an item of a module of its own, `macros` (`_2` ... when a file claims the
// name): a `macro_rules!` stub of its name taking each parameter as an expression and expanding
// to `unimplemented!()`, with `pub(crate) use name;` after it, so that any module calls it as
// `crate::macros::name!(..)` (macro_units.h). Its unit's answer replaces the stub.
// A program's `main` (a non-static `main` in a source file) is a binary target of its own,
// `src/bin/<module>.rs` as cargo lays them out, not a library function: `int main(int argc,
// char **argv)` (or `main(void)`) -> `fn main()`, whose body reads its arguments from
// `std::env::args()` and ends with `std::process::exit(status)` for C's return value. The bin
// names the library's items as `LIBRARY_NAME::module::item`, with `use` lines for what main
// calls and a glob of its own file's module; the rest of that file stays in the library.
// Names: types as C spells them where Rust takes that (else CamelCase, rust_type_name);
// functions, globals, constants, fields and parameters keep their C
// name, a keyword as a raw identifier (`r#type`; `self`, `Self`, `super`, `crate` and the
// prelude's `None`, `Some`, `Ok`, `Err` get a `_` suffix); names are unique in the crate (a
// later one gets `_2`, ...) except static functions and globals of a source file, which are
// unique in their module and never imported by another (its globals are private there; its
// functions are public, so the behaviour check can call them), and functions of a name several
// files define, which are unique in their module too; a parameter named as a constant
// or a global gets a `_` (Rust reads such a name as a pattern). Modules are named after their file
// ("parse", "util_h" for util.h), a keyword or a name cargo or std claims gets `_`.
namespace tarnwick::project {

// The name a bin calls the library by. The check crates are all packages of this name (the
// behaviour check's drivers name it so too), so the output crate's manifest names its library
// the same, whatever the package is called: then one set of files compiles in both.
inline constexpr std::string_view LIBRARY_NAME = "checkproj";
static_assert(translate::SCRATCH_CARGO_TOML.find("name = \"checkproj\"") != std::string_view::npos);

struct RustFunction {
  std::string id;         // the C function's id (Function::id)
  std::string module;     // the module it lives in
  std::string rust_name;  // a valid Rust name, unique in its module
  std::string signature;  // "pub fn parse_line(line: &str) -> i32"
  // The signature with `{ unimplemented!() }`, after a comment naming its C origin
  // ("// C: src/parse.c:42 parse_line").
  std::string stub;
  // The pointer parameters left raw, each with why: "`ctx`: untyped memory (`void *`)".
  std::vector<std::string> raw_pointers;
};

struct RustModule {
  std::string name;              // a valid Rust name, unique in the crate: "parse", "util_h"
  std::filesystem::path origin;  // the C file or header it comes from
  // Everything but the functions: `use` lines, types, constants and globals, each after a
  // comment naming its C origin.
  std::string items;
  std::vector<std::string> functions;  // ids, in the C file's order
};

// A type, constant, global or shared macro of the skeleton, on its own (for the requests'
// context).
struct RustItem {
  enum class Kind { type, constant, global, macro } kind;
  // "type util.h:record", "constant util.h:MAX_RECORDS", "global parse.c:calls" (a Global's id),
  // "macro out.h:put_short!" (macro_id)
  std::string key;
  std::string module;
  std::string rust_name;
  std::string text;  // its Rust, after the comment naming its C origin
};

// A global whose initializer could not be carried over whole: its Rust holds zeros there.
struct LostData {
  std::string global;  // Global::id
  std::string what;    // the C that was not carried over, and why
};

// A binary target: a program's `main`.
struct RustBin {
  std::string path;               // "src/bin/tool_a.rs"
  std::string function;           // main's id (a RustFunction's)
  std::string uses;               // the `use LIBRARY_NAME::...;` lines its body needs
  std::set<std::string> modules;  // the library's modules those lines name
};

struct Skeleton {
  std::vector<RustModule> modules;                // in the order lib.rs declares them
  std::vector<RustBin> bins;                      // in the modules' order
  std::map<std::string, RustFunction> functions;  // by id
  std::vector<RustItem> items;                    // in the modules' order
  // Each record's member kept as its bytes because Rust has no type of its size or C places it
  // off its type's alignment (see skeleton_layout.h), for the report: "struct ld: field x (long
  // double) is kept as its 16 bytes".
  std::vector<std::string> layout_notes;
  std::vector<LostData> data_lost;  // in the inventory's order
  // The module of the shared macros (RustItem::Kind::macro), empty when there are none.
  std::string macros_module;
};

// The crate laid out for `inventory`; `units` are its units as make_units cuts them, which decide
// the macros translated once. Without them it cuts them itself.
Skeleton make_skeleton(const Inventory& inventory, const std::vector<Unit>& units);
Skeleton make_skeleton(const Inventory& inventory);

// The crate's source files by path ("src/lib.rs", "src/parse.rs", ...): each function whose id
// is in `bodies` as that Rust item (the whole `pub fn`, as translated), every other one as its
// stub; a bin's main in its own file. lib.rs declares the modules.
std::map<std::string, std::string> crate_sources(const Skeleton& skeleton,
                                                 const std::map<std::string, std::string>& bodies);

// The same with `module`'s items replaced by `items` (a fix of its skeleton).
std::map<std::string, std::string> crate_sources(const Skeleton& skeleton,
                                                 const std::map<std::string, std::string>& bodies,
                                                 const std::map<std::string, std::string>& items);

}  // namespace tarnwick::project
