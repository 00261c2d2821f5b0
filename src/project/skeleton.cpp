#include "project/skeleton.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "base/text.h"
#include "c/rust.h"
#include "project/pointer_roles.h"
#include "translate/rust_names.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;

// ---- Names --------------------------------------------------------------------------------

// `name` without a raw identifier's prefix: the name as it is compared.
std::string bare(const std::string& name) { return std::string(translate::bare_name(name)); }

// The first of `base`, `base_2`, `base_3` ... that `taken` does not hold (compared bare), taken.
std::string unique(const std::string& base, std::set<std::string>& taken,
                   const std::set<std::string>* also = nullptr) {
  std::string name = base;
  for (int n = 2; taken.count(bare(name)) || (also && also->count(bare(name))); ++n)
    name = bare(base) + "_" + std::to_string(n);
  taken.insert(bare(name));
  return name;
}

// ---- Text ---------------------------------------------------------------------------------

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The elements of an initializer list's body ("1, 2, f(3, 4)"), split where no parenthesis or
// bracket is open.
std::vector<std::string> initializer_elements(const std::string& s) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string part;
  for (char c : s) {
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(trimmed(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!trimmed(part).empty()) parts.push_back(trimmed(part));
  return parts;
}

// `text` on one line, its blanks run together, cut after 60 characters: for a comment.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  if (out.size() > 60) {
    size_t cut = 60;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    out = trimmed(out.substr(0, cut)) + " ...";
  }
  return out;
}

// A C number (an optional minus, a literal with its suffix) as a Rust expression of the
// primitive `scalar`; none when `text` is no such number or does not fit the type's sign.
std::optional<std::string> rust_number(std::string text, const std::string& scalar) {
  text = trimmed(text);
  const bool negative = text.starts_with("-");
  if (negative) text = trimmed(text.substr(1));
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  while (!text.empty() &&
         std::string_view(hex ? "uUlL" : "uUlLfF").find(text.back()) != std::string_view::npos)
    text.pop_back();
  if (text.empty()) return std::nullopt;
  const bool floating = scalar == "f32" || scalar == "f64";
  const bool integer_literal =
      hex ? text.size() > 2 && text.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos
          : text.find_first_not_of("0123456789") == std::string::npos;
  const std::string sign = negative ? "-" : "";
  if (integer_literal) {
    if (negative && scalar.starts_with("u")) return std::nullopt;
    if (!hex && text.size() > 1 && text[0] == '0') text = "0o" + text.substr(1);
    return floating ? sign + text + " as " + scalar : sign + text;
  }
  const bool float_literal = !hex && std::isdigit(static_cast<unsigned char>(text[0])) &&
                             text.find_first_not_of("0123456789.eE+-") == std::string::npos &&
                             text.find_first_of(".eE") != std::string::npos;
  if (!float_literal || !floating) return std::nullopt;
  if (text.ends_with(".")) text += "0";
  return sign + text;
}

// Whether a constant is a string: a C string literal's `const char *`.
bool is_string(const c::Type& t) {
  return t.kind == c::Type::Kind::pointer && !t.is_const && t.pointee().is_const &&
         t.pointee().kind == c::Type::Kind::builtin && t.pointee().name == "char";
}

// Whether an item is its C file's own: static in a source file. A static item of a header is
// every includer's, so it is public in the header's module like any other.
template <class Item>
bool file_private(const Item& item) {
  return item.is_static && item.origin.file.extension() != ".h";
}

// ---- The layout ---------------------------------------------------------------------------

// What a module's code names from other modules: (module, Rust name).
using Needs = std::set<std::pair<std::string, std::string>>;

struct TypeInfo {
  const TypeDecl* decl;
  std::string module;
  std::string rust;
  // Derives that hold, and whether a raw pointer is in it (then it is not Sync).
  bool debug_eq = true, default_ = true, has_pointer = false;
};

class Builder {
 public:
  explicit Builder(const Inventory& inventory) : inv_(inventory) {}

  Skeleton build() {
    uses_ = project_uses(inv_);
    plan_modules();
    name_items();
    compute_derives();
    for (const Function& f : inv_.functions) inv_functions_[f.id] = &f;
    for (const Global& g : inv_.globals) inv_globals_[g.id] = &g;
    for (size_t i = 0; i < modules_.size(); ++i) emit_module(i);
    // Modules in lib.rs's order: the sources', then the headers'.
    for (ModulePlan& m : modules_) {
      RustModule out;
      out.name = m.name;
      out.origin = m.file;
      out.items = imports(m) + m.items;
      out.functions = m.functions;
      skeleton_.modules.push_back(std::move(out));
    }
    return std::move(skeleton_);
  }

 private:
  struct ModulePlan {
    std::string name;
    fs::path file;
    std::set<std::string> local;  // names of its static items
    Needs needs;
    std::string items;
    std::vector<std::string> functions;
  };

  size_t module_for(const fs::path& file) {
    const auto it = module_index_.find(file);
    if (it != module_index_.end()) return it->second;
    ModulePlan m;
    m.file = file;
    modules_.push_back(std::move(m));
    module_index_[file] = modules_.size() - 1;
    return modules_.size() - 1;
  }

  void plan_modules() {
    // Sources first, in the inventory's order, then headers, by path; only those with items.
    std::set<fs::path> used;
    for (const TypeDecl& t : inv_.types) used.insert(t.origin.file);
    for (const Constant& k : inv_.constants) used.insert(k.origin.file);
    for (const Global& g : inv_.globals) used.insert(g.origin.file);
    for (const Function& f : inv_.functions) used.insert(f.origin.file);
    for (const FileReading& r : inv_.files)
      if (used.count(r.file)) module_for(r.file);
    for (const fs::path& f : used) module_for(f);
    std::set<std::string> taken;
    for (ModulePlan& m : modules_) m.name = unique(translate::module_name(m.file), taken);
  }

  void name_items() {
    std::set<std::string> taken_types;
    for (const TypeDecl& t : inv_.types) {
      TypeInfo info{&t, modules_[module_for(t.origin.file)].name, {}};
      info.rust = unique(translate::rust_type_name(t.name), taken_types);
      types_by_name_[t.name].push_back(types_.size());
      types_.push_back(info);
    }
    for (size_t i = 0; i < inv_.constants.size(); ++i) {
      const Constant& k = inv_.constants[i];
      constants_.push_back(unique(translate::rust_identifier(k.name), crate_values_));
      constants_by_name_[k.name].push_back(i);
      patterns_.insert(bare(constants_.back()));
    }
    for (const Global& g : inv_.globals)
      if (!file_private(g)) {
        globals_[g.id] = unique(translate::rust_identifier(g.name), crate_values_);
        patterns_.insert(bare(globals_[g.id]));
      }
    for (const Function& f : inv_.functions)
      if (!file_private(f))
        functions_[f.id] = unique(translate::rust_identifier(f.name), crate_values_);
    for (const Global& g : inv_.globals)
      if (file_private(g)) {
        globals_[g.id] = unique(translate::rust_identifier(g.name),
                                modules_[module_for(g.origin.file)].local, &crate_values_);
        patterns_.insert(bare(globals_[g.id]));
      }
    for (const Function& f : inv_.functions)
      if (file_private(f))
        functions_[f.id] = unique(translate::rust_identifier(f.name),
                                  modules_[module_for(f.origin.file)].local, &crate_values_);
  }

  // The type of that name as seen from `file`: its own, else a header's, else the first.
  const TypeInfo* type_named(const std::string& name, const fs::path& file) const {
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
  const TypeInfo* type_of(const c::Type& t, const fs::path& file) const {
    return named(t) && t.kind != c::Type::Kind::builtin ? type_named(t.name, file) : nullptr;
  }

  static bool named(const c::Type& t) {
    return t.kind != c::Type::Kind::pointer && t.kind != c::Type::Kind::array &&
           t.kind != c::Type::Kind::function;
  }
  static bool is_builtin(const c::Type& t, const char* name) {
    return t.kind == c::Type::Kind::builtin && t.name == name;
  }

  std::optional<size_t> constant_named(const std::string& name, const fs::path& file) const {
    const auto it = constants_by_name_.find(name);
    if (it == constants_by_name_.end()) return std::nullopt;
    for (size_t i : it->second)
      if (inv_.constants[i].origin.file == file) return i;
    for (size_t i : it->second)
      if (inv_.constants[i].origin.file.extension() == ".h") return i;
    return it->second.front();
  }

  // What a typedef finally names (through other typedefs).
  c::Type resolved(c::Type t, fs::path file, int depth = 0) const {
    while (named(t) && depth++ < 16) {
      const TypeInfo* info = type_of(t, file);
      if (!info || info->decl->kind != TypeDecl::Kind::typedef_) break;
      const bool is_const = t.is_const;
      t = info->decl->aliased;
      t.is_const |= is_const;
      file = info->decl->origin.file;
    }
    return t;
  }

  // The primitive Rust type `t` is (through typedefs and enums), or empty.
  std::string scalar_rust(const c::Type& t, const fs::path& file) const {
    const c::Type r = resolved(t, file);
    if (!named(r)) return {};
    if (auto b = c::rust_scalar(r)) return *b == "()" ? std::string() : *b;
    const TypeInfo* info = type_of(r, file);
    if (info && info->decl->kind == TypeDecl::Kind::enum_) return enum_integer(*info->decl);
    return {};
  }

  // The integer type of an enum's values.
  static std::string enum_integer(const TypeDecl& d) {
    const std::string integer = c::rust_scalar(d.aliased).value_or("i32");
    return c::is_rust_integer(integer) ? integer : "i32";
  }

  bool is_record(const c::Type& t, const fs::path& file) const {
    const TypeInfo* info = type_of(resolved(t, file), file);
    return info && (info->decl->kind == TypeDecl::Kind::struct_ ||
                    info->decl->kind == TypeDecl::Kind::union_);
  }

  // `t` in Rust, as the module of `file` (`m`) names it; what it names from other modules goes
  // into `needs`. Pointers become raw pointers.
  std::string rust(const c::Type& t, const fs::path& file, const std::string& m,
                   Needs& needs) const {
    switch (t.kind) {
      case c::Type::Kind::pointer: {
        const c::Type& p = t.pointee();
        if (p.kind == c::Type::Kind::function) {
          std::string s = p.variadic ? "unsafe extern \"C\" fn(" : "fn(";
          for (size_t i = 1; i < p.inner.size(); ++i)
            s += (i > 1 ? ", " : "") + rust(p.inner[i], file, m, needs);
          if (p.variadic) s += p.inner.size() == 1 ? "..." : ", ...";
          s += ")";
          const std::string r = rust(p.result(), file, m, needs);
          if (r != "()") s += " -> " + r;
          return "Option<" + s + ">";
        }
        std::string pointee = rust(p, file, m, needs);
        if (pointee == "()") pointee = "core::ffi::c_void";
        return (p.is_const ? "*const " : "*mut ") + pointee;
      }
      case c::Type::Kind::array:
        return c::rust_array(rust(t.pointee(), file, m, needs), std::max(0LL, t.extent));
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
  std::string zero(const c::Type& t, const fs::path& file, const std::string& m, Needs& needs,
                   int depth = 0) const {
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
      case TypeDecl::Kind::union_: {
        if (info->module != m) needs.insert({info->module, info->rust});
        std::string s = info->rust + " {";
        for (size_t i = 0; i < d.fields.size(); ++i) {
          if (d.kind == TypeDecl::Kind::union_ && i > 0) break;
          s += (i ? ", " : " ") + translate::rust_identifier(d.fields[i].name) + ": " +
               zero(d.fields[i].type, d.origin.file, m, needs, depth + 1);
        }
        return s + (d.fields.empty() ? "}" : " }");
      }
    }
    return "()";
  }

  // Which derives each struct keeps: what its fields allow, to a fixed point.
  void compute_derives() {
    for (bool changed = true; changed;) {
      changed = false;
      for (TypeInfo& info : types_) {
        const TypeDecl& d = *info.decl;
        bool debug_eq = d.kind != TypeDecl::Kind::union_, default_ = debug_eq, pointer = false;
        std::function<void(const c::Type&, const fs::path&, int)> field =
            [&](const c::Type& t, const fs::path& file, int depth) {
              if (depth > 16) return;
              if (t.kind == c::Type::Kind::pointer) {
                if (!t.is_function_pointer()) {
                  pointer = true;
                  default_ = false;
                }
              } else if (t.kind == c::Type::Kind::array) {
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

  // Names from the source folder, escaped: a file name may hold a newline, say.
  static std::string origin_comment(const Origin& o, const std::string& what) {
    return "// C: " +
           comment_text(o.file.generic_string() + ":" + std::to_string(o.line) + " " + what) + "\n";
  }

  std::string rust_string(const std::string& c_literal, bool* bytes) const {
    // The inventory spells strings as C literals with octal escapes for bytes beyond UTF-8.
    std::string raw;
    for (size_t i = 1; i + 1 < c_literal.size(); ++i) {
      if (c_literal[i] != '\\') {
        raw += c_literal[i];
        continue;
      }
      const char c = c_literal[++i];
      if (c == 'n') raw += '\n';
      else if (c == 't') raw += '\t';
      else if (c >= '0' && c <= '7') {
        raw += static_cast<char>((c - '0') * 64 + (c_literal[i + 1] - '0') * 8 + (c_literal[i + 2] - '0'));
        i += 2;
      } else {
        raw += c;
      }
    }
    *bytes = !is_valid_utf8(raw);
    std::string out = *bytes ? "b\"" : "\"";
    for (unsigned char c : raw) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7f || (*bytes && c >= 0x80)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

  void add_item(ModulePlan& m, RustItem::Kind kind, std::string key, std::string rust_name,
                std::string text) {
    m.items += text + "\n";
    skeleton_.items.push_back({kind, std::move(key), m.name, std::move(rust_name), std::move(text)});
  }

  void emit_type(ModulePlan& m, const TypeInfo& info) {
    const TypeDecl& d = *info.decl;
    std::string s;
    switch (d.kind) {
      case TypeDecl::Kind::struct_:
      case TypeDecl::Kind::union_: {
        const bool is_union = d.kind == TypeDecl::Kind::union_;
        s = origin_comment(d.origin, (is_union ? "union " : "struct ") + d.name);
        std::string derives = "Clone, Copy";
        if (info.debug_eq) derives += ", Debug";
        if (info.default_ && !is_union) derives += ", Default";
        if (info.debug_eq) derives += ", PartialEq";
        s += "#[repr(C)]\n#[derive(" + derives + ")]\npub " + (is_union ? "union " : "struct ") +
             info.rust + " {\n";
        for (const TypeDecl::Field& f : d.fields)
          s += "    pub " + translate::rust_identifier(f.name) + ": " +
               rust(f.type, d.origin.file, m.name, m.needs) + ",\n";
        s += "}\n";
        break;
      }
      case TypeDecl::Kind::enum_: {
        s = origin_comment(d.origin, "enum " + d.name);
        s += "pub type " + info.rust + " = " + enum_integer(d) + ";\n";
        break;
      }
      case TypeDecl::Kind::typedef_: {
        s = origin_comment(d.origin, "typedef " + d.name);
        s += "pub type " + info.rust + " = " + rust(d.aliased, d.origin.file, m.name, m.needs) +
             ";\n";
        break;
      }
    }
    add_item(m, RustItem::Kind::type, "type " + d.origin.file.generic_string() + ":" + d.name,
             info.rust, s);
  }

  void emit_constant(ModulePlan& m, size_t i) {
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
      if (value.find_first_of(".eEn") == std::string::npos) value += ".0";
    }
    const std::string s = origin_comment(k.origin, k.name) + "pub const " + constants_[i] + ": " +
                          type + " = " + value + ";\n";
    add_item(m, RustItem::Kind::constant, "constant " + k.origin.file.generic_string() + ":" + k.name,
             constants_[i], s);
  }

  // `g`'s C initializer as a constant Rust expression, when it is a number, a constant, true
  // or false, or an array of numbers; else none.
  std::optional<std::string> initializer(const Global& g, ModulePlan& m) {
    std::string init = trimmed(g.initializer);
    if (init.empty()) return std::nullopt;
    const std::string scalar = scalar_rust(g.type, g.origin.file);
    const bool integer = c::is_rust_integer(scalar);
    const bool floating = scalar == "f32" || scalar == "f64";
    if (scalar == "bool") {
      if (init == "true" || init == "1") return std::string("true");
      if (init == "false" || init == "0") return std::string("false");
      return std::nullopt;
    }
    if (const auto k = constant_named(init, g.origin.file); k && (integer || floating)) {
      const Constant& c = inv_.constants[*k];
      if (is_string(c.type)) return std::nullopt;
      const size_t mi = module_for(c.origin.file);
      if (modules_[mi].name != m.name) m.needs.insert({modules_[mi].name, constants_[*k]});
      return constants_[*k] + " as " + scalar;
    }
    if (integer || floating) return rust_number(init, scalar);
    // An array of numbers, its missing elements zero.
    const c::Type r = resolved(g.type, g.origin.file);
    if (r.kind != c::Type::Kind::array || r.extent < 0 || r.extent > 256 ||
        !init.starts_with("{") || !init.ends_with("}"))
      return std::nullopt;
    const std::string element = scalar_rust(r.pointee(), g.origin.file);
    if (element.empty() || element == "bool") return std::nullopt;
    const std::vector<std::string> values = initializer_elements(init.substr(1, init.size() - 2));
    if (static_cast<long long>(values.size()) > r.extent) return std::nullopt;
    std::string out = "[";
    for (long long i = 0; i < r.extent; ++i) {
      std::optional<std::string> v =
          i < static_cast<long long>(values.size()) ? rust_number(values[i], element)
          : element.starts_with("f")                ? std::optional<std::string>("0.0")
                                                    : std::optional<std::string>("0");
      if (!v) return std::nullopt;
      out += (i ? ", " : "") + *v;
    }
    return out + "]";
  }

  void emit_global(ModulePlan& m, const Global& g) {
    const c::Type& t = g.type;
    const std::string type = rust(t, g.origin.file, m.name, m.needs);
    std::string value = initializer(g, m).value_or("");
    if (value.empty()) value = zero(t, g.origin.file, m.name, m.needs);
    bool pointer = t.kind == c::Type::Kind::pointer && !t.is_function_pointer();
    const c::Type r = resolved(t, g.origin.file);
    pointer |= r.kind == c::Type::Kind::pointer && !r.is_function_pointer();
    if (named(r) || r.kind == c::Type::Kind::array) {
      const c::Type* base = &r;
      while (base->kind == c::Type::Kind::array) base = &base->pointee();
      if (base->kind == c::Type::Kind::pointer) pointer = true;
      if (const TypeInfo* info = type_of(*base, g.origin.file)) pointer |= info->has_pointer;
    }
    const std::string& name = globals_.at(g.id);
    std::string s = origin_comment(g.origin, g.name + (g.initializer.empty() ? "" : " = " + one_line(g.initializer)));
    const std::string vis = file_private(g) ? "" : "pub ";
    if (g.is_const && !pointer)
      s += vis + "static " + name + ": " + type + " = " + value + ";\n";
    else
      s += vis + "static mut " + name + ": " + type + " = " + value + ";\n";
    add_item(m, RustItem::Kind::global, "global " + g.id, name, s);
  }

  // What a pointer parameter points to, through typedefs.
  Pointee pointee_of(const c::Type& p, const fs::path& file) const {
    const c::Type r = resolved(p, file);
    if (r.kind == c::Type::Kind::pointer) return Pointee::pointer;
    if (is_builtin(r, "void")) return Pointee::void_;
    if (is_builtin(r, "char")) return Pointee::character;
    if (is_record(p, file)) return Pointee::record;
    if (r.kind == c::Type::Kind::array || !scalar_rust(p, file).empty()) return Pointee::scalar;
    return Pointee::outside;
  }

  // A pointer parameter's Rust type in its role (pointer_roles.h).
  std::string role_type(const PointerRole& role, const c::Type& pointer, const fs::path& file,
                        ModulePlan& m) const {
    using Kind = PointerRole::Kind;
    if (role.kind == Kind::raw) return rust(pointer, file, m.name, m.needs);
    const c::Type& p = pointer.pointee();
    std::string element = rust(p, file, m.name, m.needs);
    const Pointee what = pointee_of(p, file);
    if (role.kind == Kind::slice && (what == Pointee::character || what == Pointee::void_))
      element = "u8";  // bytes
    const std::string type = role.kind == Kind::text        ? "&str"
                             : role.kind == Kind::boxed     ? "Box<" + element + ">"
                             : role.kind == Kind::slice     ? c::rust_slice(element, role.mut)
                                                            : c::rust_reference(element, role.mut);
    return role.optional ? "Option<" + type + ">" : type;
  }

  // The Rust signature of `f`, as its module names things; the parameters left raw pointers
  // go to `raw`, each with why.
  std::string signature(const Function& f, ModulePlan& m, std::vector<std::string>* raw) {
    // A static function is public in its own module as well (its name is unique there, and no
    // other module imports it), so the behaviour check's driver can call it by its path.
    std::string s = "pub fn ";
    s += functions_.at(f.id) + "(";
    const fs::path& file = f.origin.file;
    // Each pointer's role first: a slice's length parameter is left out of the Rust.
    std::vector<std::optional<PointerRole>> roles(f.params.size());
    std::set<int> lengths;
    for (size_t i = 0; i < f.params.size(); ++i) {
      const c::Type& t = f.params[i].type;
      if (t.kind != c::Type::Kind::pointer || t.is_function_pointer()) continue;
      roles[i] = pointer_role(uses_.params.at(f.id)[i], pointee_of(t.pointee(), file),
                              t.pointee().is_const, uses_.raw_because.at(f.id)[i]);
      if (roles[i]->kind == PointerRole::Kind::slice && roles[i]->length >= 0)
        lengths.insert(roles[i]->length);
    }
    std::vector<std::string> params;
    for (size_t i = 0; i < f.params.size(); ++i) {
      if (lengths.count(static_cast<int>(i))) continue;
      std::string name = translate::rust_identifier(
          f.params[i].name.empty() ? "arg" + std::to_string(i + 1) : f.params[i].name);
      // A parameter may not share a name with a constant or a static.
      while (patterns_.count(bare(name))) name = bare(name) + "_";
      const c::Type& t = f.params[i].type;
      std::string type;
      if (roles[i]) {
        type = role_type(*roles[i], t, file, m);
        if (roles[i]->kind == PointerRole::Kind::raw)
          raw->push_back("`" + bare(name) + "`: " + roles[i]->why);
      }
      if (type.empty()) type = rust(t, file, m.name, m.needs);
      params.push_back(name + ": " + type);
    }
    for (size_t i = 0; i < params.size(); ++i) s += (i ? ", " : "") + params[i];
    s += ")";
    const std::string result = rust(f.result, file, m.name, m.needs);
    if (result != "()") s += " -> " + result;
    return s;
  }

  void emit_function(ModulePlan& m, const Function& f) {
    RustFunction r;
    r.id = f.id;
    r.module = m.name;
    r.rust_name = functions_.at(f.id);
    r.signature = signature(f, m, &r.raw_pointers);
    std::string comment = origin_comment(f.origin, f.name);
    if (f.variadic) comment += "// C: takes further arguments (...), which Rust functions cannot\n";
    r.stub = comment + r.signature + " {\n    unimplemented!()\n}\n";
    // What its body will name from elsewhere.
    for (const std::string& id : f.callees) {
      const auto it = inv_functions_.find(id);
      if (it == inv_functions_.end()) continue;
      const std::string& other = modules_[module_for(it->second->origin.file)].name;
      if (other != m.name && !file_private(*it->second)) m.needs.insert({other, functions_.at(id)});
    }
    for (const std::string& id : f.globals_used) {
      const auto it = inv_globals_.find(id);
      if (it == inv_globals_.end() || file_private(*it->second)) continue;
      const std::string& other = modules_[module_for(it->second->origin.file)].name;
      if (other != m.name) m.needs.insert({other, globals_.at(id)});
    }
    for (const std::string& name : f.constants_used) {
      const auto k = constant_named(name, f.origin.file);
      if (!k) continue;
      const std::string& other = modules_[module_for(inv_.constants[*k].origin.file)].name;
      if (other != m.name) m.needs.insert({other, constants_[*k]});
    }
    for (const std::string& name : f.types_used)
      if (const TypeInfo* t = type_named(name, f.origin.file); t && t->module != m.name)
        m.needs.insert({t->module, t->rust});
    m.functions.push_back(f.id);
    skeleton_.functions[f.id] = std::move(r);
  }

  void emit_module(size_t index) {
    ModulePlan& m = modules_[index];
    for (const TypeInfo& t : types_)
      if (t.module == m.name) emit_type(m, t);
    for (size_t i = 0; i < inv_.constants.size(); ++i)
      if (inv_.constants[i].origin.file == m.file) emit_constant(m, i);
    for (const Global& g : inv_.globals)
      if (g.origin.file == m.file) emit_global(m, g);
    for (const Function& f : inv_.functions)
      if (f.origin.file == m.file) emit_function(m, f);
  }

  static std::string imports(const ModulePlan& m) {
    std::map<std::string, std::vector<std::string>> by_module;
    for (const auto& [module, name] : m.needs)
      if (module != m.name) by_module[module].push_back(name);
    std::string s;
    for (const auto& [module, names] : by_module) {
      s += "use crate::" + module + "::";
      if (names.size() == 1) {
        s += names.front() + ";\n";
        continue;
      }
      s += "{";
      for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
      s += "};\n";
    }
    return s.empty() ? s : s + "\n";
  }

  const Inventory& inv_;
  ProjectUses uses_;
  Skeleton skeleton_;
  std::vector<ModulePlan> modules_;
  std::map<fs::path, size_t> module_index_;
  std::vector<TypeInfo> types_;
  std::map<std::string, std::vector<size_t>> types_by_name_;
  std::vector<std::string> constants_;  // Rust names, by the inventory's index
  std::map<std::string, std::vector<size_t>> constants_by_name_;
  std::map<std::string, std::string> globals_;    // by id
  std::map<std::string, std::string> functions_;  // by id
  std::set<std::string> crate_values_;            // crate-wide names of values
  std::set<std::string> patterns_;  // constants' and statics' names, which no parameter may take
  std::map<std::string, const Function*> inv_functions_;
  std::map<std::string, const Global*> inv_globals_;
};

const char* LIB_HEADER =
    "// The crate translated from a C project: one module per C source file, the types of a\n"
    "// header in that header's own module.\n"
    "#![allow(dead_code, unused_imports, unused_variables, unused_mut, non_camel_case_types,\n"
    "         non_snake_case, non_upper_case_globals, unused_unsafe, clippy::all)]\n\n";

}  // namespace

Skeleton make_skeleton(const Inventory& inventory) { return Builder(inventory).build(); }

std::string rust_context(const Skeleton& skeleton, const Inventory& inventory,
                         const std::vector<std::string>& ids) {
  std::map<std::string, const Function*> functions;
  for (const Function& f : inventory.functions) functions[f.id] = &f;
  std::set<std::string> type_keys, constant_keys, global_keys, callees, own(ids.begin(), ids.end());
  // Types as the module of `file` sees them: the same file's, else a header's, else the first.
  std::map<std::string, std::vector<const TypeDecl*>> types_by_name;
  for (const TypeDecl& t : inventory.types) types_by_name[t.name].push_back(&t);
  const auto find_type = [&](const std::string& name, const fs::path& file) -> const TypeDecl* {
    const auto it = types_by_name.find(name);
    if (it == types_by_name.end()) return nullptr;
    for (const TypeDecl* t : it->second)
      if (t->origin.file == file) return t;
    for (const TypeDecl* t : it->second)
      if (t->origin.file.extension() == ".h") return t;
    return it->second.front();
  };
  std::function<void(const std::string&, const fs::path&)> add_type = [&](const std::string& name,
                                                                          const fs::path& file) {
    const TypeDecl* t = find_type(name, file);
    if (!t) return;
    if (!type_keys.insert(t->origin.file.generic_string() + ":" + t->name).second) return;
    for (const std::string& used : t->uses) add_type(used, t->origin.file);
  };
  std::map<std::string, std::vector<const Constant*>> constants_by_name;
  for (const Constant& k : inventory.constants) constants_by_name[k.name].push_back(&k);
  const auto add_functions_needs = [&](const Function& f, bool body) {
    for (const std::string& t : f.types_used) add_type(t, f.origin.file);
    if (!body) return;
    for (const std::string& c : f.constants_used) {
      const auto it = constants_by_name.find(c);
      if (it == constants_by_name.end()) continue;
      const Constant* chosen = it->second.front();
      for (const Constant* k : it->second)
        if (k->origin.file == f.origin.file) chosen = k;
      constant_keys.insert(chosen->origin.file.generic_string() + ":" + chosen->name);
    }
    for (const std::string& g : f.globals_used) global_keys.insert(g);
    for (const std::string& c : f.callees)
      if (!own.count(c)) callees.insert(c);
  };
  for (const std::string& id : ids)
    if (const auto it = functions.find(id); it != functions.end()) add_functions_needs(*it->second, true);
  // The types in the callees' signatures too.
  for (const std::string& c : callees)
    if (const auto it = functions.find(c); it != functions.end()) add_functions_needs(*it->second, false);
  for (const Global& g : inventory.globals)
    if (global_keys.count(g.id))
      for (const std::string& t : g.uses) add_type(t, g.origin.file);

  std::string out;
  std::string last_module;
  const auto under = [&](const std::string& module) {
    if (module != last_module) out += "// in crate::" + module + "\n";
    last_module = module;
  };
  for (const RustItem& item : skeleton.items) {
    const std::string key = item.key.substr(item.key.find(' ') + 1);
    const bool wanted = (item.kind == RustItem::Kind::type && type_keys.count(key)) ||
                        (item.kind == RustItem::Kind::constant && constant_keys.count(key)) ||
                        (item.kind == RustItem::Kind::global && global_keys.count(key));
    if (!wanted) continue;
    under(item.module);
    out += item.text + "\n";
  }
  if (!callees.empty()) {
    out += "// Functions they call, as declared (their bodies are elsewhere):\n";
    last_module.clear();
    for (const std::string& c : callees) {
      const auto it = skeleton.functions.find(c);
      if (it == skeleton.functions.end()) continue;
      under(it->second.module);
      out += it->second.signature + ";\n";
    }
    out += "\n";
  }
  out += "// The signatures to keep:\n";
  last_module.clear();
  for (const std::string& id : ids) {
    const auto it = skeleton.functions.find(id);
    if (it == skeleton.functions.end()) continue;
    under(it->second.module);
    out += it->second.signature + ";\n";
  }
  return out;
}

std::map<std::string, std::string> crate_sources(const Skeleton& skeleton,
                                                 const std::map<std::string, std::string>& bodies) {
  return crate_sources(skeleton, bodies, {});
}

std::map<std::string, std::string> crate_sources(const Skeleton& skeleton,
                                                 const std::map<std::string, std::string>& bodies,
                                                 const std::map<std::string, std::string>& items) {
  std::map<std::string, std::string> files;
  std::string lib = LIB_HEADER;
  for (const RustModule& m : skeleton.modules) {
    lib += "pub mod " + m.name + ";\n";
    std::string text = "// C: " + comment_text(m.origin.generic_string()) + "\n\n";
    const auto replaced = items.find(m.name);
    text += replaced != items.end() ? replaced->second : m.items;
    for (const std::string& id : m.functions) {
      const auto body = bodies.find(id);
      if (!text.ends_with("\n\n")) text += "\n";
      if (body != bodies.end()) {
        text += body->second;
      } else if (const auto f = skeleton.functions.find(id); f != skeleton.functions.end()) {
        text += f->second.stub;
      }
      if (!text.ends_with("\n")) text += "\n";
    }
    files["src/" + m.name + ".rs"] = std::move(text);
  }
  files["src/lib.rs"] = std::move(lib);
  return files;
}

}  // namespace tarnwick::project
