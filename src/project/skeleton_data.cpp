/*
 * Turns C constants and globals into Rust source text and settles whether each global becomes a
 * `const`, a `static` or a `static mut`. For a global, `emit_global` wraps the builder in a `Data`
 * for the current module and hands it to `rust_data`, whose `Writer` walks the value and its type
 * together and asks `Data` for type names, zeros and paths. A part that cannot be written becomes
 * zero, and the first reason is reported beside the text. `plan_data` must run before any
 * `emit_global`, since both the keyword and the way addresses are taken depend on the forms it
 * stores.
 */
#include "project/skeleton_data.h"

#include "base/text.h"
#include "project/skeleton_builder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "c/rust.h"
#include "translate/rust_names.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using c::Value;

// Any name not listed counts as 64 bits, so `isize` and `usize` do too.
int integer_bits(const std::string& rust) {
  if (rust == "i8" || rust == "u8") return 8;
  if (rust == "i16" || rust == "u16") return 16;
  if (rust == "i32" || rust == "u32") return 32;
  return 64;
}

// `n` (`is_unsigned`: its bits unsigned) converted to the integer `rust` as C converts it.
std::string integer_text(long long n, bool is_unsigned, const std::string& rust) {
  // Keeps the low bits, then reads them again with the target's sign: -1 to `u8` gives 255, and
  // 200 to `i8` has bit 7 set, so it gives 200 - 256 = -56.
  const int bits = integer_bits(rust);
  unsigned long long u = static_cast<unsigned long long>(n);
  if (bits < 64) u &= (1ULL << bits) - 1;
  if (rust.starts_with("u")) return std::to_string(u);
  // The width test comes first because shifting by 64 in the subtraction would be undefined.
  if (bits < 64 && (u >> (bits - 1)) & 1)
    return std::to_string(static_cast<long long>(u) - (1LL << bits));
  if (bits == 64 && is_unsigned) return std::to_string(static_cast<long long>(u));
  return std::to_string(static_cast<long long>(u));
}

// `x` as a Rust literal of `rust` (f32 or f64): the shortest digits that read back the same.
std::string float_text(double x, const std::string& rust) {
  // Rust has no literal for these, so the type's associated constants stand in.
  if (std::isnan(x)) return rust + "::NAN";
  if (std::isinf(x)) return x > 0 ? rust + "::INFINITY" : rust + "::NEG_INFINITY";
  const bool single = rust == "f32";
  // Rounding to float first lets the loop stop at the few digits an `f32` needs instead of
  // spelling out the double.
  if (single) x = static_cast<float>(x);
  char buf[64];
  // 17 significant digits are enough for any double to read back the same, so the loop ends with
  // an exact text at the latest there.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, x);
    if (single ? std::strtof(buf, nullptr) == static_cast<float>(x)
               : std::strtod(buf, nullptr) == x)
      break;
  }
  std::string text = buf;
  // Rust would read bare digits as an integer: 3 becomes `3.0`. A lone exponent gets its fraction
  // before the `e`: 100 prints as `1e+02` at precision 1 and becomes `1.0e+02`. An `n` in the text
  // marks a non-number, which is left alone.
  if (text.find_first_of(".en") == std::string::npos) {
    text += ".0";
  } else if (const size_t e = text.find('e');
             e != std::string::npos && text.find('.') == std::string::npos) {
    text.insert(e, ".0");
  }
  return text;
}

// `bytes` as a Rust byte string literal's body.
std::string byte_string(const std::string& bytes) {
  return literal_body(bytes, Literal::rust, true);
}

// A signature's function pointer type: "pub fn f(a: i32, b: &str) -> u8" is "fn(i32, &str) -> u8".
std::string pointer_type_of(const std::string& signature) {
  // Walks the parameter list once, cutting at commas outside all brackets and keeping what follows
  // the first `: ` of each piece. A signature without a parenthesis gives an empty string.
  const size_t open = signature.find('(');
  if (open == std::string::npos) return {};
  std::string out = "fn(";
  int depth = 0;
  size_t at = open + 1, start = at;
  bool first = true;
  for (; at < signature.size(); ++at) {
    const char c = signature[at];
    if (c == '(' || c == '<' || c == '[') ++depth;
    // The `>` of an arrow closes nothing. In `cb: Option<fn(i32, u8) -> i32>, n: i32` the depth
    // therefore stays above zero until the `Option` ends, and only the last comma separates
    // parameters.
    if ((c == ')' || c == ']' || (c == '>' && signature[at - 1] != '-')) && depth > 0) {
      --depth;
      continue;
    }
    if ((c == ',' || c == ')') && depth == 0) {
      const std::string param = signature.substr(start, at - start);
      if (const size_t colon = param.find(": "); colon != std::string::npos) {
        out += (first ? "" : ", ") + param.substr(colon + 2);
        first = false;
      }
      start = at + 1;
      if (c == ')') break;
    }
  }
  out += ")";
  // The search starts at the closing parenthesis, so an arrow inside a parameter's own function
  // type is not taken for the return type.
  if (const size_t arrow = signature.find(" -> ", at); arrow != std::string::npos)
    out += signature.substr(arrow);
  return out;
}

// Writes one value as a Rust expression by recursing over value and type. `lost` and
// `uses_allocator` gather over the whole walk, so `rust_data` makes a new one for each value.
class Writer {
 public:
  explicit Writer(DataContext& cx) : cx_(cx) {}

  // The type is resolved through typedefs as `file` sees them, and its shape picks the writer:
  // array, pointer, record, then scalar. Zero values leave before that, so a null pointer or a
  // zeroed struct needs no case further on. Nesting beyond 64 levels is also written as zero,
  // which bounds the recursion.
  std::string value(const Value& v, const c::Type& type, const fs::path& file, int depth = 0) {
    const c::Type t = cx_.resolved(type, file);
    if (v.kind == Value::Kind::zero || depth > 64) return cx_.zero(type, file);
    if (v.kind == Value::Kind::unknown) return lose(v.text + " (" + v.reason + ")", type, file);
    switch (t.kind) {
      case c::Type::Kind::array:
        return array(v, t, file, depth);
      case c::Type::Kind::pointer:
        return pointer(v, t, file);
      default:
        break;
    }
    if (const TypeDecl* d = cx_.record(t, file)) return record(v, t, *d, file, depth);
    const std::string scalar = cx_.scalar(t, file);
    if (scalar.empty() || (v.kind != Value::Kind::integer && v.kind != Value::Kind::floating))
      return lose("a value of " + c::spelling(t) + " it cannot write", type, file);
    // `integer` holds the bits as signed, so an unsigned value must be cast back before it becomes
    // a double; otherwise the largest 64-bit value would come out as -1.
    const double x = v.kind == Value::Kind::floating ? v.floating
                     : v.is_unsigned
                         ? static_cast<double>(static_cast<unsigned long long>(v.integer))
                         : static_cast<double>(v.integer);
    // Tested before the integer path, since C makes any nonzero value true: 2 or 0.5 gives `true`,
    // where cutting to bits would lose it.
    if (scalar == "bool") return x != 0 ? "true" : "false";
    if (scalar == "f32" || scalar == "f64") return float_text(x, scalar);
    if (v.kind == Value::Kind::floating) {
      // C truncates toward zero; out of range is undefined there, kept as the nearest here.
      if (!(std::fabs(x) < 9.2e18)) return lose("a float out of the integer's range", type, file);
      return integer_text(static_cast<long long>(x), false, scalar);
    }
    return integer_text(v.integer, v.is_unsigned, scalar);
  }

  // The first reason a part was replaced by zero; empty when nothing was.
  std::string lost;
  bool uses_allocator = false;

 private:
  // Returns a zero of the type, so the surrounding literal stays well formed and the walk can go
  // on. Later reasons are dropped.
  std::string lose(const std::string& what, const c::Type& t, const fs::path& file) {
    if (lost.empty()) lost = what;
    return cx_.zero(t, file);
  }

  std::string array(const Value& v, const c::Type& t, const fs::path& file, int depth) {
    const long long n = std::max(0LL, t.extent);
    if (v.kind == Value::Kind::string) {
      const std::string element = cx_.scalar(t.pointee(), file);
      if (element != "i8" && element != "u8")
        return lose("a string for " + c::spelling(t), t, file);
      std::string bytes = v.text;
      // Pads with zero bytes or cuts to the array's length. C lets `char a[3] = "abc"` drop the
      // terminator, and Rust needs the literal's length to match exactly.
      bytes.resize(static_cast<size_t>(n), '\0');
      const std::string literal = "*b\"" + byte_string(bytes) + "\"";
      if (element == "u8") return literal;
      const std::string n_text = std::to_string(n);
      // A byte string is made of `u8`, so an array of `i8` needs its bytes reinterpreted; both
      // arrays have the same length, as `transmute` requires.
      return "unsafe { core::mem::transmute::<[u8; " + n_text + "], [i8; " + n_text + "]>(" +
             literal + ") }";
    }
    if (v.kind != Value::Kind::list) return lose("a value that is no list for an array", t, file);
    if (static_cast<long long>(v.elements.size()) > n)
      return lose("more elements than the array holds", t, file);
    std::string out = "[";
    // C zeroes the elements an initializer leaves out, while Rust wants them all written: `{1, 2}`
    // for an `int[4]` becomes `[1, 2, 0, 0]`.
    const std::string zero = cx_.zero(t.pointee(), file);
    for (long long i = 0; i < n; ++i) {
      if (i) out += ", ";
      out += i < static_cast<long long>(v.elements.size())
                 ? value(v.elements[static_cast<size_t>(i)], t.pointee(), file, depth + 1)
                 : zero;
    }
    return out + "]";
  }

  std::string record(const Value& v, const c::Type& t, const TypeDecl& d, const fs::path& file,
                     int depth) {
    if (v.kind != Value::Kind::list) return lose("a value that is no list for a struct", t, file);
    const std::string name = cx_.rust(t, file);
    std::string out = name + " {";
    if (d.kind == TypeDecl::Kind::union_) {
      // A Rust union literal sets exactly one field, the one `member` indexes. With no element or
      // no such field, the whole union is written as zero.
      if (v.elements.empty() || v.member < 0 || v.member >= static_cast<long long>(d.fields.size()))
        return cx_.zero(t, file);
      const TypeDecl::Field& f = d.fields[static_cast<size_t>(v.member)];
      return out + " " + translate::rust_identifier(f.name) + ": " +
             value(v.elements[0], f.type, d.origin.file, depth + 1) + " }";
    }
    // A struct literal must name every field, so values and fields have to pair up one to one by
    // position. Field types are then looked up from the file that declares the record, where their
    // typedef names have their meaning, not from the global's file.
    if (v.elements.size() != d.fields.size())
      return lose("a struct value whose fields are not " + d.name + "'s", t, file);
    for (size_t i = 0; i < d.fields.size(); ++i)
      out += (i ? ", " : " ") + translate::rust_identifier(d.fields[i].name) + ": " +
             value(v.elements[i], d.fields[i].type, d.origin.file, depth + 1);
    return out + (d.fields.empty() ? "}" : " }");
  }

  std::string pointer(const Value& v, const c::Type& t, const fs::path& file) {
    const std::string type = cx_.rust(t, file);
    if (t.is_function_pointer()) {
      if (v.kind != Value::Kind::function)
        return lose("a function pointer's value it cannot name", t, file);
      static const std::set<std::string> ALLOCATOR = {"malloc", "calloc", "realloc", "free"};
      // The project's own function wins; the allocator's counterpart is used only when the project
      // has none of that name.
      std::optional<DataContext::Target> f = cx_.function(v.text);
      if (!f && ALLOCATOR.count(v.text)) {
        uses_allocator = true;
        f = DataContext::Target{std::string("crate::") + ALLOCATOR_MODULE + "::" + v.text,
                                allocator_signature(v.text)};
      }
      if (!f) return lose(v.text + ", a function outside the project", t, file);
      // Strips the 7 characters of `Option<` and the closing `>`: `Option<fn(i32)>` leaves
      // `fn(i32)`. The comparison below is textual, so both sides must spell their types alike.
      const std::string wanted = type.substr(7, type.size() - 8);  // inside Option<...>
      if (pointer_type_of(f->signature) != wanted) {
        uses_allocator = false;
        return lose(v.text + ", whose Rust signature is not " + wanted, t, file);
      }
      return "Some(" + f->path + ")";
    }
    switch (v.kind) {
      case Value::Kind::string:
        // The terminator C adds implicitly is written out here, as a Rust byte string has none.
        return "b\"" + byte_string(v.text) + "\\0\".as_ptr() as " + type;
      case Value::Kind::integer:
        // Goes through `i64` to keep the sign: `(void *)-1` becomes `-1i64 as usize`, the address
        // with all bits set.
        return std::to_string(v.integer) + "i64 as usize as " + type;
      case Value::Kind::address: {
        const auto g = cx_.global(v.text);
        if (!g) return lose("the address of " + v.text + ", which is no static", t, file);
        // `&raw` takes the address without making a reference, and `mut` is used just for a
        // `static mut`. The parentheses let the offset call apply to the cast pointer.
        std::string s = std::string("(&raw ") + (g->second ? "mut " : "const ") + g->first +
                        " as " + type + ")";
        // Counts in elements of the pointer's target type, not bytes. Unlike `offset`, this method
        // is no `unsafe` function, so the initializer needs no block.
        if (v.offset != 0) s += ".wrapping_offset(" + std::to_string(v.offset) + ")";
        return s;
      }
      default:
        return lose("a pointer's value it cannot write", t, file);
    }
  }

  // These must agree with the functions in `allocator_module_text`, and they write
  // `core::ffi::c_void` in full because `pointer` compares them as text.
  static std::string allocator_signature(const std::string& name) {
    if (name == "malloc") return "pub fn malloc(size: usize) -> *mut core::ffi::c_void";
    if (name == "calloc") return "pub fn calloc(n: usize, size: usize) -> *mut core::ffi::c_void";
    if (name == "realloc")
      return "pub fn realloc(p: *mut core::ffi::c_void, size: usize) -> *mut core::ffi::c_void";
    return "pub fn free(p: *mut core::ffi::c_void)";
  }

  DataContext& cx_;
};

}  // namespace

// Always gives an expression; a non-empty `lost` says that some part of it is zero in place of the
// C value.
DataValue rust_data(const Value& v, const c::Type& t, const fs::path& file, DataContext& cx) {
  Writer w(cx);
  DataValue out;
  out.rust = w.value(v, t, file);
  out.lost = std::move(w.lost);
  out.uses_allocator = w.uses_allocator;
  return out;
}

// A `static` must be `Sync`, which raw pointers are not, so pointer data that is never written
// becomes a `const`. A `const` has no one fixed address, so data involved with addresses becomes
// `static mut` instead.
DataForm data_form(bool written, bool holds_pointers, bool holds_or_gives_addresses) {
  if (written) return DataForm::static_mut;
  if (!holds_pointers) return DataForm::static_;
  return holds_or_gives_addresses ? DataForm::static_mut : DataForm::const_;
}

// In the Rust below, `malloc(24)` allocates 40 bytes, stores 24 at the start and returns the
// address 16 bytes in, which keeps the block 16-byte aligned. A size that overflows gives null,
// and a failed `realloc` leaves the old block alone.
std::string allocator_module_text() {
  return R"(// The C allocator's counterparts, for data that names malloc, calloc, realloc or free:
// each block keeps its size in the 16 bytes before it, so free and realloc need no size.
use core::ffi::c_void;
use std::alloc::{alloc, alloc_zeroed, dealloc, Layout};

const HEADER: usize = 16;

fn layout(size: usize) -> Option<Layout> {
    Layout::from_size_align(size.checked_add(HEADER)?, HEADER).ok()
}

fn block(size: usize, zeroed: bool) -> *mut c_void {
    let Some(l) = layout(size) else { return core::ptr::null_mut() };
    unsafe {
        let p = if zeroed { alloc_zeroed(l) } else { alloc(l) };
        if p.is_null() {
            return core::ptr::null_mut();
        }
        (p as *mut usize).write(size);
        p.add(HEADER) as *mut c_void
    }
}

pub fn malloc(size: usize) -> *mut c_void {
    block(size, false)
}

pub fn calloc(n: usize, size: usize) -> *mut c_void {
    n.checked_mul(size).map_or(core::ptr::null_mut(), |s| block(s, true))
}

pub fn free(p: *mut c_void) {
    if p.is_null() {
        return;
    }
    unsafe {
        let base = (p as *mut u8).sub(HEADER);
        let size = (base as *const usize).read();
        dealloc(base, layout(size).unwrap());
    }
}

pub fn realloc(p: *mut c_void, size: usize) -> *mut c_void {
    if p.is_null() {
        return malloc(size);
    }
    let q = malloc(size);
    if !q.is_null() {
        unsafe {
            let old = ((p as *mut u8).sub(HEADER) as *const usize).read();
            core::ptr::copy_nonoverlapping(p as *const u8, q as *mut u8, old.min(size));
        }
        free(p);
    }
    q
}
)";
}

// ---- The builder's constants and globals

namespace {

// Whether a constant is a string: a C string literal's `const char *`.
bool is_string(const c::Type& t) {
  // Looks at the type as spelled, without following typedefs; a pointer that is itself `const`
  // does not count.
  return t.kind == c::Type::Kind::pointer && !t.is_const && t.pointee().is_const &&
         t.pointee().kind == c::Type::Kind::builtin && t.pointee().name == "char";
}

}  // namespace

std::string SkeletonBuilder::rust_string(const std::string& c_literal, bool* bytes) const {
  // The inventory spells strings as C literals with octal escapes for bytes beyond UTF-8.
  std::string raw;
  // Starts after the opening quote and stops before the closing one.
  for (size_t i = 1; i + 1 < c_literal.size(); ++i) {
    if (c_literal[i] != '\\') {
      raw += c_literal[i];
      continue;
    }
    const char c = c_literal[++i];
    if (c == 'n')
      raw += '\n';
    else if (c == 't')
      raw += '\t';
    else if (c >= '0' && c <= '7') {
      // Relies on exactly three octal digits: `\303` is 3 * 64 + 0 * 8 + 3 = 195. Followed by
      // `\251` it forms valid UTF-8, so such a string still becomes a `&str`.
      raw += static_cast<char>((c - '0') * 64 + (c_literal[i + 1] - '0') * 8 +
                               (c_literal[i + 2] - '0'));
      i += 2;
    } else {
      // Any other escaped character stands for itself, as `\"` and `\\` do.
      raw += c;
    }
  }
  *bytes = !is_valid_utf8(raw);
  return (*bytes ? "b\"" : "\"") + literal_body(raw, Literal::rust, *bytes) + "\"";
}

void SkeletonBuilder::emit_constant(ModulePlan& m, size_t i) {
  const Constant& k = inv_.constants[i];
  std::string type, value = k.value;
  if (is_string(k.type)) {
    bool bytes = false;
    value = rust_string(k.value, &bytes);
    type = bytes ? "&[u8]" : "&str";
  } else if (auto b = c::rust_scalar(k.type)) {
    type = *b;
    if (type == "bool") value = value == "0" ? "false" : "true";
  } else {
    type = rust(k.type, k.origin.file, m.name, m.needs);
    if (type == "()") type = "i32";
  }
  if (type == "f32" || type == "f64") {
    // Rust takes no integer literal for a float constant, so `3` becomes `3.0`; `1e5` already is a
    // float.
    if (value.find_first_of(".eEn") == std::string::npos) value += ".0";
  }
  const std::string s = origin_comment(k.origin, k.name) + "pub const " + constants_[i] + ": " +
                        type + " = " + value + ";\n";
  // The key holds the file as well, so constants of the same name in different files stay apart.
  add_item(m, RustItem::Kind::constant, "constant " + k.origin.file.generic_string() + ":" + k.name,
           constants_[i], s);
}

// The skeleton as a global's data sees it from module `m`.
class SkeletonBuilder::Data : public DataContext {
 public:
  // Type names and zeros are written as `m` sees them, and what they name from other modules lands
  // in its `needs`, from which its imports come.
  Data(SkeletonBuilder& b, ModulePlan& m) : b_(b), m_(m) {}
  std::string rust(const c::Type& t, const fs::path& file) override {
    return b_.rust(t, file, m_.name, m_.needs);
  }
  std::string zero(const c::Type& t, const fs::path& file) override {
    return b_.zero(t, file, m_.name, m_.needs);
  }
  c::Type resolved(const c::Type& t, const fs::path& file) override { return b_.resolved(t, file); }
  std::string scalar(const c::Type& t, const fs::path& file) override {
    return b_.scalar_rust(t, file);
  }
  const TypeDecl* record(const c::Type& t, const fs::path& file) override {
    const TypeInfo* info = b_.type_of(t, file);
    return info && (info->decl->kind == TypeDecl::Kind::struct_ ||
                    info->decl->kind == TypeDecl::Kind::union_)
               ? info->decl
               : nullptr;
  }
  std::optional<Target> function(const std::string& id) override {
    const auto f = b_.inv_functions_.find(id);
    // An empty answer sends the writer on to the allocator's functions.
    if (f == b_.inv_functions_.end()) return std::nullopt;
    const std::string& module = b_.modules_[b_.module_for(f->second->origin.file)].name;
    // Its signature as its own module names things (which needs nothing more there).
    ModulePlan& own = b_.modules_[b_.module_for(f->second->origin.file)];
    // `signature` adds to the needs of the module it writes for. Restoring them keeps a mere
    // question about a type from changing that module's imports.
    Needs saved = own.needs;
    std::string signature = b_.signature(*f->second, own);
    own.needs = std::move(saved);
    return Target{"crate::" + module + "::" + b_.functions_.at(id), std::move(signature)};
  }
  std::optional<std::pair<std::string, bool>> global(const std::string& id) override {
    const auto g = b_.inv_globals_.find(id);
    // A `const` has no lasting address to point at, so the writer reports the address as lost.
    if (g == b_.inv_globals_.end() || b_.data_forms_.at(id) == DataForm::const_)
      return std::nullopt;
    const std::string& module = b_.modules_[b_.module_for(g->second->origin.file)].name;
    return std::pair{"crate::" + module + "::" + b_.globals_.at(id),
                     b_.data_forms_.at(id) == DataForm::static_mut};
  }

 private:
  SkeletonBuilder& b_;
  ModulePlan& m_;
};

bool SkeletonBuilder::holds_pointer(const c::Type& t, const fs::path& file) const {
  const c::Type r = resolved(t, file);
  // Function pointers are `Sync` in Rust, so they do not keep a global from being a `static`.
  if (r.kind == c::Type::Kind::pointer) return !r.is_function_pointer();
  if (r.kind == c::Type::Kind::array) return holds_pointer(r.pointee(), file);
  const TypeInfo* info = type_of(r, file);
  // Relies on the flag already being worked out for the record's fields.
  return info && info->has_pointer;
}

void SkeletonBuilder::plan_data() {
  std::set<std::string> written, addressed;
  for (const Function& f : inv_.functions)
    written.insert(f.globals_written.begin(), f.globals_written.end());
  std::map<std::string, bool> holds_addresses;
  // All addresses are gathered before any form is chosen, since a global may be pointed at by one
  // that comes later.
  for (const Global& g : inv_.globals) {
    std::vector<std::string> targets;
    c::addresses_in(g.value, targets);
    holds_addresses[g.id] = !targets.empty();
    addressed.insert(targets.begin(), targets.end());
  }
  for (const Global& g : inv_.globals) {
    // A non-const global whose address another one holds may be written through that pointer, so
    // it counts as written. With `int n; int *p = &n;`, `n` becomes `static mut` for this reason,
    // and `p` does because it is a pointer holding an address.
    const bool mutable_ = written.count(g.id) || (addressed.count(g.id) && !g.is_const);
    data_forms_[g.id] = data_form(mutable_, holds_pointer(g.type, g.origin.file),
                                  holds_addresses[g.id] || addressed.count(g.id));
  }
}

void SkeletonBuilder::emit_global(ModulePlan& m, const Global& g) {
  const std::string type = rust(g.type, g.origin.file, m.name, m.needs);
  Data data(*this, m);
  DataValue value = rust_data(g.value, g.type, g.origin.file, data);
  // The global is still emitted, with zero where a part was lost, so code that names it keeps its
  // target.
  if (!value.lost.empty()) skeleton_.data_lost.push_back({g.id, value.lost});
  // Stays set once any global needs the allocator's counterparts.
  uses_allocator_ |= value.uses_allocator;
  const std::string& name = globals_.at(g.id);
  std::string s = origin_comment(
      g.origin, g.name + (g.initializer.empty() ? "" : " = " + one_line(g.initializer)));
  const std::string vis = file_private(g) ? "" : "pub ";
  const DataForm form = data_forms_.at(g.id);
  const char* keyword = form == DataForm::const_    ? "const "
                        : form == DataForm::static_ ? "static "
                                                    : "static mut ";
  s += vis + keyword + name + ": " + type + " = " + value.rust + ";\n";
  add_item(m, RustItem::Kind::global, "global " + g.id, name, s);
}

}  // namespace tarnwick::project
