#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project/pointer_roles.h"
#include "project/skeleton.h"
#include "project/skeleton_data.h"
#include "project/skeleton_layout.h"

// How the skeleton is laid out, shared by its files only: skeleton.cpp (modules and the crate's
// files), skeleton_names.cpp (Rust names), skeleton_types.cpp (types), skeleton_data.cpp
// (constants and globals), skeleton_signatures.cpp (functions).
namespace tarnwick::project {

namespace fs = std::filesystem;

// `name` without a raw identifier's prefix: the name as it is compared.
std::string bare(const std::string& name);
// The first of `base`, `base_2`, `base_3` ... that `taken` does not hold (compared bare), taken.
std::string unique(const std::string& base, std::set<std::string>& taken,
                   const std::set<std::string>* also = nullptr);
std::string trimmed(std::string_view s);
// `text` on one line, its blanks run together, cut after 60 characters: for a comment.
std::string one_line(const std::string& text);

// Whether an item is its C file's own: static in a source file. A static item of a header is
// every includer's, so it is public in the header's module like any other.
template <class Item>
bool file_private(const Item& item) {
  return item.is_static && item.origin.file.extension() != ".h";
}

// The module that declares the types outside the project that references point to, and its
// items: each opaque (`#[repr(C)] pub struct FILE { _opaque: [u8; 0] }`), by Rust name with its
// C spelling, for no Rust code makes or reads one, it only passes it on.
inline constexpr const char* FOREIGN_MODULE = "c_foreign";
std::string foreign_module_text(const std::map<std::string, std::string>& types);

// What a module's code names from other modules: (module, Rust name).
using Needs = std::set<std::pair<std::string, std::string>>;

struct TypeInfo {
  const TypeDecl* decl;
  std::string module;
  std::string rust;
  // Derives that hold, and whether a raw pointer is in it (then it is not Sync).
  bool debug_eq = true, default_ = true, has_pointer = false;
};

class SkeletonBuilder {
 public:
  SkeletonBuilder(const Inventory& inventory, const std::vector<Unit>& units)
      : inv_(inventory), units_(units) {}

  Skeleton build();

 private:
  struct ModulePlan {
    std::string name;
    fs::path file;
    std::set<std::string> local;  // names of its static items
    Needs needs;
    std::string items;
    std::vector<std::string> functions;
  };

  // ---- Modules (skeleton.cpp)
  size_t module_for(const fs::path& file);
  void plan_modules();
  std::optional<size_t> constant_named(const std::string& name, const fs::path& file) const;
  // Names from the source folder, escaped: a file name may hold a newline, say.
  static std::string origin_comment(const Origin& o, const std::string& what);
  void add_item(ModulePlan& m, RustItem::Kind kind, std::string key, std::string rust_name,
                std::string text);
  void emit_module(size_t index);
  static std::string imports(const ModulePlan& m);
  // The module of the shared macros, after the others, when there are any.
  void emit_macros();

  // ---- Names (skeleton_names.cpp)
  void name_items();

  // ---- Types (skeleton_types.cpp)
  static bool named(const c::Type& t) {
    return t.kind != c::Type::Kind::pointer && t.kind != c::Type::Kind::array &&
           t.kind != c::Type::Kind::function;
  }
  static bool is_builtin(const c::Type& t, const char* name) {
    return t.kind == c::Type::Kind::builtin && t.name == name;
  }

  // The type of that name as seen from `file`: its own, else a header's, else the first.
  const TypeInfo* type_named(const std::string& name, const fs::path& file) const;
  // The project's type `t` names, when it goes by a name (a builtin never does).
  const TypeInfo* type_of(const c::Type& t, const fs::path& file) const;
  // What a typedef finally names (through other typedefs).
  c::Type resolved(c::Type t, fs::path file, int depth = 0) const;
  // The primitive Rust type `t` is (through typedefs and enums), or empty.
  std::string scalar_rust(const c::Type& t, const fs::path& file) const;
  // The integer type of an enum's values.
  static std::string enum_integer(const TypeDecl& d);
  bool is_record(const c::Type& t, const fs::path& file) const;
  // `t` in Rust, as the module of `file` (`m`) names it; what it names from other modules goes
  // into `needs`. Pointers to data become raw pointers; a function pointer's parameters take
  // the roles its callbacks agree on (`with_roles`; else raw pointers too).
  std::string rust(const c::Type& t, const fs::path& file, const std::string& m, Needs& needs,
                   bool with_roles = true) const;
  // `fn(..) -> R` for the function type `fn`, as rust() writes it.
  std::string fn_rust(const c::Type& fn, const fs::path& file, const std::string& m, Needs& needs,
                      bool with_roles) const;
  // A constant value of `t` that is all zero, in Rust.
  std::string zero(const c::Type& t, const fs::path& file, const std::string& m, Needs& needs,
                   int depth = 0) const;
  // Whether `t` has C's size in Rust as the mapping gives it: not a long double (an f64), nor a
  // type outside the project held by value (a `()`), nor an array of them.
  bool sized_as_c(const c::Type& t, const fs::path& file, int depth = 0) const;
  // The project's record `t` holds by value (through typedefs and arrays), if any.
  const TypeInfo* record_held(const c::Type& t, const fs::path& file) const;
  // Each struct and union laid out as clang laid out its C (skeleton_layout.h), in the types'
  // order, so a record knows whether a member's type is over-aligned.
  void lay_out_records();
  const RustRecord& layout_of(const TypeInfo& info) const {
    return layouts_[&info - types_.data()];
  }
  // What the field of the anonymous member `f`, of type `member`, says of how its members are
  // reached: "C's anonymous union: its members are reached through it, C's `v.a` as
  // `v.anon_1.a`" (through nested anonymous members to the first named one).
  std::string anonymous_comment(const TypeDecl::Field& f, const TypeDecl& member,
                                const fs::path& file) const;
  // Which derives each struct keeps: what its fields allow, to a fixed point.
  void compute_derives();
  void emit_type(ModulePlan& m, const TypeInfo& info);

  // ---- Constants and globals (skeleton_data.cpp)
  std::string rust_string(const std::string& c_literal, bool* bytes) const;
  void emit_constant(ModulePlan& m, size_t i);
  class Data;  // the skeleton as a global's data sees it
  // Whether a value of `t` holds a raw pointer (which no `static` may hold: it is not Sync).
  bool holds_pointer(const c::Type& t, const fs::path& file) const;
  // How each global is held: what the C writes (or points at to write) stays mutable.
  void plan_data();
  void emit_global(ModulePlan& m, const Global& g);

  // ---- Functions (skeleton_signatures.cpp)
  // Whether `f` is a program's `main`, which becomes a bin of its own.
  static bool is_program(const Function& f);
  // What a pointer parameter points to, through typedefs.
  Pointee pointee_of(const c::Type& p, const fs::path& file) const;
  // A pointer parameter's role, and the pointer type it is used as (pointer_roles.h: a
  // `void *` converted to one type is that type).
  struct ParamRole {
    PointerRole role;
    c::Type pointer;
  };
  // The roles `f`'s own body gives its pointers to data (nullopt: no such pointer).
  std::vector<std::optional<ParamRole>> own_roles(const Function& f) const;
  // A pointer parameter's Rust type in its role, as module `m` names things.
  std::string role_type(const PointerRole& role, const c::Type& pointer, const fs::path& file,
                        const std::string& m, Needs& needs) const;
  // The roles of each function pointer type's parameters that the project's callbacks of that
  // type agree on (pointer_roles.h: agreed_role), by the type's Rust with raw pointers.
  void plan_callbacks();
  // A function type's, or a function pointer type's, Rust with raw pointers as `file` names it:
  // the key of plan_callbacks' types; "" for any other type.
  std::string function_key(const c::Type& type, const fs::path& file) const;
  // function_key's answers, by the type's spelling and the file: working one out takes a while.
  mutable std::map<std::pair<std::string, fs::path>, std::string> function_keys_;
  // The roles `f`'s parameters take: its callback type's when it is one, else its own.
  std::vector<std::optional<ParamRole>> roles_of(const Function& f) const;
  // The Rust signature of `f`, as its module names things; the parameters left raw pointers
  // go to `raw` (when given), each with why.
  std::string signature(const Function& f, ModulePlan& m, std::vector<std::string>* raw = nullptr);
  void emit_function(ModulePlan& m, const Function& f);

  const Inventory& inv_;
  const std::vector<Unit>& units_;
  ProjectUses uses_;
  Skeleton skeleton_;
  std::vector<ModulePlan> modules_;
  std::map<fs::path, size_t> module_index_;
  std::vector<TypeInfo> types_;
  std::vector<RustRecord> layouts_;  // by types_' index: their structs' and unions'
  std::map<std::string, std::vector<size_t>> types_by_name_;
  std::vector<std::string> constants_;  // Rust names, by the inventory's index
  std::map<std::string, std::vector<size_t>> constants_by_name_;
  std::map<std::string, std::string> globals_;    // by id
  std::map<std::string, std::string> functions_;  // by id
  std::set<std::string> crate_values_;            // crate-wide names of values
  std::set<std::string> patterns_;  // constants' and statics' names, which no parameter may take
  std::map<std::string, const Function*> inv_functions_;
  std::map<std::string, const Global*> inv_globals_;
  std::map<std::string, DataForm> data_forms_;  // by global id
  bool uses_allocator_ = false;
  struct CallbackType {
    std::vector<std::optional<ParamRole>> roles;  // by parameter, as agreed
    fs::path file;                                // where its first function is
  };
  std::map<std::string, CallbackType> callbacks_;   // by rust(pointer, .., false)
  std::map<std::string, std::string> callback_of_;  // function id -> callbacks_' key
  // The module of the types outside the project that references point to, opaque, and those
  // types: Rust name -> C spelling. Filled as signatures are written.
  std::string foreign_module_;
  mutable std::map<std::string, std::string> foreign_types_;
};

}  // namespace tarnwick::project
