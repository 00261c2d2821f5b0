/*
 * Maps C types to Rust: it finds a type's declaration, spells it, writes its zero value and emits
 * its definition. A type travels with the file it is seen from, because one name can be declared
 * in several files, and following a typedef switches to the typedef's file. Spelling a type
 * records names from other modules in `needs`. lay_out_records runs before compute_derives, and
 * both before emit_type, since derives depend on the layouts and the emitted text on both.
 */
#include "project/skeleton_builder.h"

#include <functional>
#include <set>

#include "c/rust.h"
#include "translate/rust_names.h"

namespace tarnwick::project {

// The type of that name as seen from `file`: its own, else a header's, else the first.
const TypeInfo* SkeletonBuilder::type_named(const std::string& name, const fs::path& file) const {
  // With `node` declared in a.c, b.c and list.h, a.c sees its own and main.c sees the one in
  // list.h. The result points into types_, so types_ must not grow while it is held.
  const auto it = types_by_name_.find(name);
  if (it == types_by_name_.end()) return nullptr;
  const TypeInfo* header = nullptr;
  for (size_t i : it->second) {
    if (types_[i].decl->origin.file == file) return &types_[i];
    if (!header && types_[i].decl->origin.file.extension() == ".h") header = &types_[i];
  }
  return header ? header : &types_[it->second.front()];
}

// The project's type `t` names, when it goes by a name (a builtin never does).
const TypeInfo* SkeletonBuilder::type_of(const c::Type& t, const fs::path& file) const {
  return named(t) && t.kind != c::Type::Kind::builtin ? type_named(t.name, file) : nullptr;
}

// What a typedef finally names (through other typedefs).
c::Type SkeletonBuilder::resolved(c::Type t, fs::path file, int depth) const {
  while (named(t) && depth++ < 16) {
    const TypeInfo* info = type_of(t, file);
    if (!info || info->decl->kind != TypeDecl::Kind::typedef_) break;
    // Const is carried along the chain: with `typedef int num` and `typedef const num cnum`,
    // `cnum` becomes const num and then const int. The depth limit ends the walk on typedefs that
    // name each other.
    const bool is_const = t.is_const;
    t = info->decl->aliased;
    t.is_const |= is_const;
    file = info->decl->origin.file;
  }
  return t;
}

// The primitive Rust type `t` is (through typedefs and enums), or empty.
std::string SkeletonBuilder::scalar_rust(const c::Type& t, const fs::path& file) const {
  const c::Type r = resolved(t, file);
  if (!named(r)) return {};
  if (auto b = c::rust_scalar(r)) return *b == "()" ? std::string() : *b;
  const TypeInfo* info = type_of(r, file);
  if (info && info->decl->kind == TypeDecl::Kind::enum_) return enum_integer(*info->decl);
  return {};
}

// The integer type of an enum's values.
std::string SkeletonBuilder::enum_integer(const TypeDecl& d) {
  const std::string integer = c::rust_scalar(d.aliased).value_or("i32");
  return c::is_rust_integer(integer) ? integer : "i32";
}

bool SkeletonBuilder::is_record(const c::Type& t, const fs::path& file) const {
  const TypeInfo* info = type_of(resolved(t, file), file);
  return info && (info->decl->kind == TypeDecl::Kind::struct_ ||
                  info->decl->kind == TypeDecl::Kind::union_);
}

// The type is first spelled without roles, which gives the key plan_callbacks filed it under; that
// inner call skips the lookup, so the recursion ends. A hit makes the pointer type match the
// signatures of the functions it will hold. `inner[0]` is the result, so the parameter at
// `inner[i]` has its role at i - 1.
std::string SkeletonBuilder::fn_rust(const c::Type& fn, const fs::path& file, const std::string& m,
                                     Needs& needs, bool with_roles) const {
  const CallbackType* callback = nullptr;
  if (with_roles) {
    Needs none;
    const auto it = callbacks_.find(fn_rust(fn, file, m, none, false));
    if (it != callbacks_.end()) callback = &it->second;
  }
  // A slice's length is left out, as from its functions' signatures.
  std::set<size_t> lengths;
  if (callback)
    for (const auto& r : callback->roles)
      if (r && r->role.kind == PointerRole::Kind::slice && r->role.length >= 0)
        lengths.insert(static_cast<size_t>(r->role.length));
  // Rust accepts `...` in a function pointer type only with a C calling convention, and calling
  // through this one takes an unsafe block.
  std::string s = fn.variadic ? "unsafe extern \"C\" fn(" : "fn(";
  bool first = true;
  for (size_t i = 1; i < fn.inner.size(); ++i) {
    if (lengths.count(i - 1)) continue;
    const auto* role = callback && i - 1 < callback->roles.size() && callback->roles[i - 1]
                           ? &*callback->roles[i - 1]
                           : nullptr;
    s +=
        (first ? "" : ", ") + (role ? role_type(role->role, role->pointer, callback->file, m, needs)
                                    : rust(fn.inner[i], file, m, needs, with_roles));
    first = false;
  }
  if (fn.variadic) s += fn.inner.size() == 1 ? "..." : ", ...";
  s += ")";
  const std::string r = rust(fn.result(), file, m, needs, with_roles);
  if (r != "()") s += " -> " + r;
  return s;
}

// `t` in Rust, as the module of `file` (`m`) names it; what it names from other modules goes
// into `needs`.
std::string SkeletonBuilder::rust(const c::Type& t, const fs::path& file, const std::string& m,
                                  Needs& needs, bool with_roles) const {
  switch (t.kind) {
    case c::Type::Kind::pointer: {
      const c::Type& p = t.pointee();
      // A Rust fn pointer cannot be null, so Option is wrapped around it and None takes the place
      // of C's null.
      if (p.kind == c::Type::Kind::function)
        return "Option<" + fn_rust(p, file, m, needs, with_roles) + ">";
      std::string pointee = rust(p, file, m, needs, with_roles);
      // `()` comes back for void and for a type declared outside the project; behind a pointer
      // both become c_void, so `const void *` gives `*const core::ffi::c_void`.
      if (pointee == "()") pointee = "core::ffi::c_void";
      return (p.is_const ? "*const " : "*mut ") + pointee;
    }
    case c::Type::Kind::array:
      return c::rust_array(rust(t.pointee(), file, m, needs, with_roles), std::max(0LL, t.extent));
    case c::Type::Kind::function:
      return "()";
    default: {
      if (auto b = c::rust_scalar(t)) return *b;
      const TypeInfo* info = type_of(t, file);
      if (!info) return "()";  // a type outside the project
      if (info->module != m) needs.insert({info->module, info->rust});
      return info->rust;
    }
  }
}

// A constant value of `t` that is all zero, in Rust.
std::string SkeletonBuilder::zero(const c::Type& t, const fs::path& file, const std::string& m,
                                  Needs& needs, int depth) const {
  if (depth > 16) return "Default::default()";
  switch (t.kind) {
    case c::Type::Kind::pointer:
      if (t.is_function_pointer()) return "None";
      return t.pointee().is_const ? "core::ptr::null()" : "core::ptr::null_mut()";
    case c::Type::Kind::array:
      return c::rust_array(zero(t.pointee(), file, m, needs, depth + 1), std::max(0LL, t.extent));
    case c::Type::Kind::function:
      return "()";
    default:
      break;
  }
  if (auto b = c::rust_scalar(t)) {
    if (*b == "bool") return "false";
    if (*b == "f32" || *b == "f64") return "0.0";
    if (*b == "()") return "()";
    return "0";
  }
  const TypeInfo* info = type_of(t, file);
  if (!info) return "()";
  const TypeDecl& d = *info->decl;
  switch (d.kind) {
    case TypeDecl::Kind::enum_:
      return "0";
    case TypeDecl::Kind::typedef_:
      return zero(d.aliased, d.origin.file, m, needs, depth + 1);
    case TypeDecl::Kind::struct_:
    case TypeDecl::Kind::union_:
      if (info->module != m) needs.insert({info->module, info->rust});
      return record_zero(
          layout_of(*info), d.kind == TypeDecl::Kind::union_, info->rust,
          [&](int i) { return zero(d.fields[i].type, d.origin.file, m, needs, depth + 1); });
  }
  return "()";
}

// Tells lay_out_records whether a member's Rust type can be counted on to have C's size; an array
// has it when its element does. On false the member is laid out without a Rust type, as happens
// for a type not declared in the project or one nested too deep.
bool SkeletonBuilder::sized_as_c(const c::Type& t, const fs::path& file, int depth) const {
  if (depth > 16) return false;
  switch (t.kind) {
    case c::Type::Kind::pointer:
    case c::Type::Kind::std_typedef:
      return true;
    case c::Type::Kind::array:
      return sized_as_c(t.pointee(), file, depth + 1);
    case c::Type::Kind::builtin:
      return t.name != "long double" && t.name != "void";
    case c::Type::Kind::function:
    case c::Type::Kind::other:
      return false;
    default: {
      const TypeInfo* info = type_of(t, file);
      if (!info) return false;
      if (info->decl->kind != TypeDecl::Kind::typedef_) return true;
      return sized_as_c(info->decl->aliased, info->decl->origin.file, depth + 1);
    }
  }
}

// Looks through arrays and typedefs but not pointers. With `typedef struct cell row[8]`, a field
// `row grid[4]` loses its outer array, resolves to an array of cell and goes round once more to
// reach `cell`.
const TypeInfo* SkeletonBuilder::record_held(const c::Type& t, const fs::path& file) const {
  const c::Type* base = &t;
  while (base->kind == c::Type::Kind::array) base = &base->pointee();
  const c::Type r = resolved(*base, file);
  if (r.kind == c::Type::Kind::array) return record_held(r, file);
  return is_record(r, file) ? type_of(r, file) : nullptr;
}

// Follows first members down to one that has a name in C. For a union `anon_0` starting with an
// anonymous struct `anon_1` whose first member is `x`, the path grows to `anon_0.anon_1.x`, and
// the comment maps `v.x` to it. A record without fields on the way gives no comment.
std::string SkeletonBuilder::anonymous_comment(const TypeDecl::Field& f, const TypeDecl& member,
                                               const fs::path& file) const {
  std::string path = f.name;
  const TypeDecl* inner = &member;
  for (int depth = 0; inner && !inner->fields.empty() && depth < 16; ++depth) {
    const TypeDecl::Field& first = inner->fields.front();
    path += "." + first.name;
    if (!first.anonymous) {
      return std::string("C's anonymous ") +
             (member.kind == TypeDecl::Kind::union_ ? "union" : "struct") +
             ": its members are reached through it, C's `v." + first.name + "` as `v." + path +
             "`";
    }
    const TypeInfo* next = record_held(first.type, file);
    inner = next ? next->decl : nullptr;
  }
  return {};
}

void SkeletonBuilder::lay_out_records() {
  layouts_.assign(types_.size(), {});
  for (size_t k = 0; k < types_.size(); ++k) {
    const TypeDecl& d = *types_[k].decl;
    if (d.kind != TypeDecl::Kind::struct_ && d.kind != TypeDecl::Kind::union_) continue;
    ModulePlan& m = modules_[module_for(d.origin.file)];
    std::vector<LayoutMember> members;
    for (const TypeDecl::Field& f : d.fields) {
      LayoutMember x;
      if (!f.name.empty()) x.name = translate::rust_identifier(f.name);
      // A member whose size is not certain keeps an empty `rust`, and because rust() is not called
      // for it, its type adds no import.
      if (sized_as_c(f.type, d.origin.file)) x.rust = rust(f.type, d.origin.file, m.name, m.needs);
      x.scalar = scalar_rust(f.type, d.origin.file);
      x.c_type = c::spelling(f.type);
      // over_aligned is read from the held record's layout, so the loop relies on types_ listing a
      // record before those that contain it by value.
      const TypeInfo* held = record_held(f.type, d.origin.file);
      x.over_aligned = held && layout_of(*held).over_aligned;
      if (f.anonymous && held) x.comment = anonymous_comment(f, *held->decl, d.origin.file);
      members.push_back(std::move(x));
    }
    layouts_[k] = lay_out(d, types_[k].rust, members);
    for (const std::string& note : layouts_[k].notes) skeleton_.layout_notes.push_back(note);
  }
}

// Which derives each struct keeps: what its fields allow, to a fixed point.
void SkeletonBuilder::compute_derives() {
  // A record may come before one it holds. If A holds B and B holds a raw pointer, the first pass
  // can leave A its Default and take B's; the second takes A's and the third changes nothing.
  for (bool changed = true; changed;) {
    changed = false;
    for (TypeInfo& info : types_) {
      const TypeDecl& d = *info.decl;
      bool debug_eq = d.kind != TypeDecl::Kind::union_, pointer = false;
      bool default_ = debug_eq && !layout_of(info).large_array;
      std::function<void(const c::Type&, const fs::path&, int)> field =
          [&](const c::Type& t, const fs::path& file, int depth) {
            if (depth > 16) return;
            if (t.kind == c::Type::Kind::pointer) {
              // Raw pointers have no Default in Rust, while an Option of a fn pointer does, so a
              // callback field costs the struct nothing.
              if (!t.is_function_pointer()) {
                pointer = true;
                default_ = false;
              }
            } else if (t.kind == c::Type::Kind::array) {
              // The standard library implements Default for arrays of up to 32 elements: `int
              // v[33]` costs the struct its Default but not its PartialEq.
              if (t.extent > 32) default_ = false;
              field(t.pointee(), file, depth + 1);
            } else if (named(t) && !c::rust_scalar(t)) {
              const TypeInfo* other = type_of(t, file);
              if (!other) return;
              if (other->decl->kind == TypeDecl::Kind::typedef_) {
                field(other->decl->aliased, other->decl->origin.file, depth + 1);
              } else {
                debug_eq &= other->debug_eq;
                default_ &= other->default_;
                pointer |= other->has_pointer;
              }
            }
          };
      if (d.kind == TypeDecl::Kind::typedef_) {
        field(d.aliased, d.origin.file, 0);
      } else {
        for (const TypeDecl::Field& f : d.fields) field(f.type, d.origin.file, 0);
      }
      // Each pass can only take derives away and find pointers: it ends.
      if (debug_eq != info.debug_eq || default_ != info.default_ || pointer != info.has_pointer) {
        info.debug_eq = debug_eq;
        info.default_ = default_;
        info.has_pointer = pointer;
        changed = true;
      }
    }
  }
}

void SkeletonBuilder::emit_type(ModulePlan& m, const TypeInfo& info) {
  const TypeDecl& d = *info.decl;
  std::string s;
  switch (d.kind) {
    case TypeDecl::Kind::struct_:
    case TypeDecl::Kind::union_: {
      const bool is_union = d.kind == TypeDecl::Kind::union_;
      s = origin_comment(d.origin, (is_union ? "union " : "struct ") + d.name);
      // Records are Copy because C copies them by plain assignment; this also lets a union hold
      // them, as Rust refuses union fields that might need dropping.
      std::string derives = "Clone, Copy";
      if (info.debug_eq) derives += ", Debug";
      if (info.default_ && !is_union) derives += ", Default";
      if (info.debug_eq) derives += ", PartialEq";
      s += record_text(layout_of(info), is_union, info.rust, derives);
      break;
    }
    case TypeDecl::Kind::enum_: {
      s = origin_comment(d.origin, "enum " + d.name);
      // An alias rather than a Rust enum, because a C enum variable may hold a value that no
      // enumerator names.
      s += "pub type " + info.rust + " = " + enum_integer(d) + ";\n";
      break;
    }
    case TypeDecl::Kind::typedef_: {
      s = origin_comment(d.origin, "typedef " + d.name);
      s +=
          "pub type " + info.rust + " = " + rust(d.aliased, d.origin.file, m.name, m.needs) + ";\n";
      break;
    }
  }
  // The file is part of the item's key, so types of one name from two files stay apart.
  add_item(m, RustItem::Kind::type, "type " + d.origin.file.generic_string() + ":" + d.name,
           info.rust, s);
}

}  // namespace tarnwick::project
