#include "behaviour/signatures.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "c/rust.h"
#include "c/source.h"
#include "translate/rust_names.h"

namespace tarnwick::behaviour {
namespace {

// An integer of the model, its Rust type the scalar the skeleton maps it to too.
CType integer(const c::Type& b) {
  CType t;
  t.kind = CType::Kind::integer;
  t.bits = b.bits;
  t.is_signed = b.is_signed;
  t.c = b.name;
  t.rust = c::rust_scalar(b).value_or("");
  return t;
}

// The builtin types the check passes, with their size and sign as the model gives them for this
// platform's ABI (the front end and this program share it).
std::optional<CType> builtin(const c::Type& b) {
  static const std::set<std::string> INTEGERS = {
      "char",         "signed char", "unsigned char", "short",     "unsigned short",    "int",
      "unsigned int", "long",        "unsigned long", "long long", "unsigned long long"};
  if (b.kind != c::Type::Kind::builtin) return std::nullopt;
  if (INTEGERS.contains(b.name)) return integer(b);
  CType t;
  t.c = b.name;
  if (b.name == "_Bool" || b.name == "bool") {
    t.kind = CType::Kind::boolean;
    t.bits = 8;
  } else if (b.name == "float" || b.name == "double") {
    t.kind = CType::Kind::floating;
    t.bits = b.bits;
  } else {
    return std::nullopt;
  }
  t.rust = c::rust_scalar(b).value_or("");
  return t;
}

// `t` without its own qualifiers: how a declaration of the driver names it.
std::string unqualified(c::Type t) {
  t.is_const = false;
  return c::spelling(t);
}

// The check's roles of the types of one source, read by the front end (c/source.h).
class Roles {
 public:
  explicit Roles(const c::Source& source) : source_(source) {
    for (const c::Record& r : source.records) {
      records_.emplace(r.name, &r);
      for (const c::Record::Field& field : r.fields)
        if (field.type.kind == c::Type::Kind::struct_ || field.type.kind == c::Type::Kind::union_)
          held_.emplace(field.type.name, std::make_pair(r.name, field.name));
    }
    for (const c::Enum& e : source.enums) enums_.emplace(e.name, &e);
    for (const c::SourceFunction& f : source.functions)
      if (f.result.type.kind == c::Type::Kind::pointer) made_.insert(f.result.type.pointee().name);
  }

  CSource read() {
    CSource out;
    out.cplusplus = source_.cplusplus;
    for (const c::SourceFunction& f : source_.functions) function(f, out);
    out.dictionary = {source_.words, source_.numbers};
    return out;
  }

 private:
  // `t` as a type the check passes by value, or why it cannot.
  Result<CType> resolve(const c::Type& t, int depth = 0) {
    if (depth > 16) return Failure{""};
    if (std::optional<CType> b = builtin(t)) return *b;
    switch (t.kind) {
      case c::Type::Kind::enum_: {
        const auto e = enums_.find(t.name);
        if (e == enums_.end()) return Failure{""};
        CType r;
        if (e->second->fixed) {
          Result<CType> u = resolve(e->second->integer, depth + 1);
          if (!u) return u;
          r = u.value();
        } else {
          bool negative = false;
          for (std::int64_t v : e->second->values) negative |= v < 0;
          r = integer(c::named(negative ? "int" : "unsigned int"));
        }
        // An enum keeps its name: the driver casts to it.
        r.c = unqualified(t);
        r.enumerators = e->second->values;
        return r;
      }
      case c::Type::Kind::struct_:
      case c::Type::Kind::union_: {
        const auto r = records_.find(t.name);
        if (r == records_.end()) return Failure{""};
        return record(t, *r->second, depth);
      }
      case c::Type::Kind::array: {
        // A struct's array field: `uint32_t [8]`, `unsigned char [64]`.
        Result<CType> element = resolve(t.pointee(), depth + 1);
        if (!element || !is_scalar(element.value()) || t.extent <= 0 || t.extent > 4096)
          return Failure{""};
        CType r;
        r.kind = CType::Kind::fixed;
        r.count = static_cast<std::size_t>(t.extent);
        r.element = std::make_shared<CType>(element.value());
        r.c = unqualified(t);
        r.rust = c::rust_array(element.value().rust, t.extent);
        return r;
      }
      default:
        return Failure{""};
    }
  }

  // A plain-data struct with the fields the check can pass, or why it is not one.
  Result<CType> record(const c::Type& type, const c::Record& r, int depth) {
    if (r.is_union || !r.plain || r.fields.empty()) return Failure{""};
    CType t;
    t.kind = CType::Kind::record;
    t.c = unqualified(type);
    t.tag = r.name;
    for (const c::Record::Field& field : r.fields) {
      if (field.name.empty()) return Failure{""};
      Result<CType> f = resolve(field.type, depth + 1);
      if (!f) return Failure{""};
      t.field_names.push_back(field.name);
      t.field_types.push_back(f.value());
    }
    t.rust = translate::rust_type_name(r.name);
    return t;
  }

  // Whether `t` points to untyped memory: `void *`, `const void *`.
  static bool untyped(const c::Type& t) {
    const c::Type& element = t.pointee();
    return element.kind == c::Type::Kind::builtin && element.name == "void";
  }

  // A pointer's element type and whether it is read-only, or why the check cannot pass it.
  Result<std::pair<CType, bool>> pointee(const c::Type& t) {
    if (t.kind != c::Type::Kind::pointer) return Failure{""};
    const c::Type& element = t.pointee();
    if (element.kind == c::Type::Kind::pointer || element.kind == c::Type::Kind::function ||
        element.kind == c::Type::Kind::array)
      return Failure{"a pointer to a pointer or a function"};
    // Untyped memory is bytes to the check, as to the C that reads it through a `char *`.
    Result<CType> r = resolve(untyped(t) ? c::named("unsigned char") : element);
    if (!r) return Failure{""};
    return std::make_pair(r.value(), element.is_const);
  }

  // A pointer to a struct, plain data or not, defined here or only declared, as a handle; or
  // nothing when `t` is not one.
  std::optional<CType> handle_of(const c::Type& t) {
    if (t.kind != c::Type::Kind::pointer) return std::nullopt;
    const c::Type& element = t.pointee();
    if (element.kind != c::Type::Kind::struct_ && element.kind != c::Type::Kind::union_)
      return std::nullopt;
    // Declared only, a struct is opaque to this file: known by its tag.
    if (!records_.contains(element.name) && !element.tagged) return std::nullopt;
    CType h;
    h.kind = CType::Kind::handle;
    h.access = element.is_const ? CType::Access::read : CType::Access::write;
    h.c = unqualified(t);
    h.tag = element.name;
    h.rust = rust_type(h);
    if (const auto held = held_.find(h.tag); held != held_.end())
      std::tie(h.inside, h.inside_field) = held->second;
    return h;
  }

  // A `S **` the body sets the handle through (`*out = s;`), S a struct as a handle; or
  // nothing when `p` is not one.
  std::optional<CType> made_through(const c::SourceFunction::Param& p) {
    const c::Type& t = p.type.type;
    if (!p.sets_target || t.kind != c::Type::Kind::pointer || t.pointee().is_const) return {};
    const std::optional<CType> h = handle_of(t.pointee());
    if (!h || h->access != CType::Access::write) return std::nullopt;
    CType m;
    m.kind = CType::Kind::made;
    m.c = unqualified(t);
    m.tag = h->tag;
    m.element = std::make_shared<CType>(*h);
    m.rust = rust_type(m);
    return m;
  }

  // Whether the body reaches a number of elements the check can pass.
  static bool fixed_extent(const c::SourceFunction::Param& p) {
    return p.extent > 0 && p.extent <= 4096;
  }

  // Untyped memory the body sees as a struct or union (a stream state in the caller's memory,
  // cast to its type) as that type's handle: where a function of the file makes one, or where
  // its bytes are too many to pass (a project's API groups may find its maker in another file).
  std::optional<CType> viewed_handle(const c::SourceFunction::Param& p) {
    if (p.view.name.empty() || !untyped(p.type.type) ||
        (!made_.contains(p.view.name) && fixed_extent(p)))
      return std::nullopt;
    return handle_of(c::pointer_to(p.view, p.type.type.pointee().is_const));
  }

  // Whether a parameter's name says it is a length: `n`, `len`, `size`, `count`, `cap`, …
  static bool named_as_length(const std::string& name) {
    std::string s;
    for (const unsigned char c : name) s += static_cast<char>(std::tolower(c));
    for (const char* w : {"n", "len", "length", "size", "count", "cap", "capacity", "num", "nmemb"})
      if (s == w) return true;
    for (const char* w : {"len", "length", "size", "count", "cap", "capacity"})
      if (s.ends_with(w)) return true;
    return s.starts_with("n_") || s.starts_with("num_") || s.ends_with("_n");
  }

  // The element of a pointer the check passes a slice or an array of: text and bytes are u8
  // to Rust, whatever the sign of C's char.
  static std::shared_ptr<CType> element_of(const CType& element, bool byte) {
    auto e = std::make_shared<CType>(element);
    if (byte && element.c.find("char") != std::string::npos) {
      e->is_signed = false;
      e->rust = "u8";
    }
    return e;
  }

  using Params = std::vector<c::SourceFunction::Param>;

  // How a reason names parameter `k`: "`name`", or "parameter 3" when it has none.
  static std::string shown(const Params& params, size_t k) {
    return params[k].name.empty() ? "parameter " + std::to_string(k + 1)
                                  : "`" + params[k].name + "`";
  }

  static bool is_pointer(const Params& params, size_t k) {
    return params[k].type.type.kind == c::Type::Kind::pointer;
  }

  bool is_integer(const Params& params, size_t k) {
    if (is_pointer(params, k)) return false;
    Result<CType> t = resolve(params[k].type.type);
    return t && t.value().kind == CType::Kind::integer && t.value().enumerators.empty();
  }

  // `f`'s result as the check compares it, or the reason it cannot; false when it returns void.
  bool read_result(const c::SourceFunction& decl, CFunction& f) {
    const c::Type& result_type = decl.result.type;
    if (result_type.kind == c::Type::Kind::builtin && result_type.name == "void") {
      f.returns = false;
      return false;
    }
    if (std::optional<CType> h = handle_of(result_type)) {
      f.result = *h;
      f.result.rust = "Box<" + translate::rust_type_name(h->tag) + ">";
    } else if (Result<CType> r = resolve(result_type); r) {
      f.result = r.value();
    } else {
      f.unsupported = "its result `" + decl.result.written + "` is not a type the check compares";
    }
    return true;
  }

  // Which integer parameter is the length of which pointer: the one after it, else the one
  // before it when its name says it is a length.
  struct Lengths {
    std::vector<int> of;          // pointer -> its length, or -1
    std::vector<bool> is_length;  // parameter -> whether it is a pointer's length
  };
  Lengths lengths(const Params& params) {
    Lengths l{std::vector<int>(params.size(), -1), std::vector<bool>(params.size(), false)};
    for (size_t i = 0; i < params.size(); ++i) {
      if (!is_pointer(params, i)) continue;
      Result<std::pair<CType, bool>> p = pointee(params[i].type.type);
      if (!p || p.value().first.kind == CType::Kind::record || viewed_handle(params[i])) continue;
      if (i + 1 < params.size() && !l.is_length[i + 1] && is_integer(params, i + 1)) {
        l.of[i] = static_cast<int>(i + 1);
        l.is_length[i + 1] = true;
      } else if (i > 0 && !l.is_length[i - 1] && is_integer(params, i - 1) &&
                 named_as_length(params[i - 1].name)) {
        l.of[i] = static_cast<int>(i - 1);
        l.is_length[i - 1] = true;
      }
    }
    return l;
  }

  // The pointer parameter `i` as the check passes it, with `writes` set when the function
  // writes through it; or why it cannot be passed.
  Result<CParam> pointer_param(const Params& params, size_t i, const Lengths& lengths,
                               bool& writes) {
    const std::string& name = params[i].name;
    const c::Type& type = params[i].type.type;
    const std::string& spelled = params[i].type.written;
    const std::string shown = this->shown(params, i);
    Result<std::pair<CType, bool>> pointed = pointee(type);
    const std::optional<CType> h = pointed                   ? viewed_handle(params[i])
                                   : pointed.error().empty() ? handle_of(type)
                                                             : made_through(params[i]);
    if (h) {
      writes |= h->access == CType::Access::write || h->kind == CType::Kind::made;
      return CParam{name, *h, {}, false};
    }
    if (!pointed)
      return Failure{shown + " is a `" + spelled + "`, " +
                     (pointed.error().empty() ? "not a type the check supports" : pointed.error())};
    const CType& element = pointed.value().first;
    const bool read_only = pointed.value().second;
    CParam param{name, {}, {}, false};
    const bool byte =
        element.kind == CType::Kind::integer && element.bits == 8 && element.enumerators.empty();
    if (element.kind == CType::Kind::record) {
      param.type = element;
      param.type.access = read_only ? CType::Access::read : CType::Access::write;
      writes |= !read_only;
    } else if (lengths.of[i] >= 0) {
      const size_t n = static_cast<size_t>(lengths.of[i]);
      param.length = resolve(params[n].type.type).value();
      param.length_before = n < i;
      if (!is_scalar(element))
        return Failure{shown + " is a `" + spelled + "`, not a type the check supports"};
      param.type.kind = !read_only ? CType::Kind::buffer
                        : byte     ? CType::Kind::bytes
                                   : CType::Kind::array;
      param.type.element = element_of(element, byte);
      param.type.c = (read_only ? "const " : "") + element.c + " *";
      writes |= !read_only;
    } else if (byte && read_only && element.c == "char") {
      param.type.kind = CType::Kind::string;
      param.type.c = "const char *";
    } else if (fixed_extent(params[i]) && is_scalar(element)) {
      // No length, but the body reaches a fixed number of elements: exactly those. (A
      // `const char *` is text to the end of its NUL, however its body indexes it.)
      param.type.kind = read_only ? CType::Kind::array : CType::Kind::buffer;
      param.type.count = static_cast<size_t>(params[i].extent);
      param.type.element = element_of(element, byte);
      param.type.c = (read_only ? "const " : "") + element.c + " *";
      writes |= !read_only;
    } else if (untyped(type)) {
      return Failure{shown + " is a `" + spelled + "` without a length after it"};
    } else if (!read_only && is_scalar(element) && !params[i].moved) {
      param.type.kind = CType::Kind::out;
      param.type.element = std::make_shared<CType>(element);
      param.type.c = element.c + " *";
      writes = true;
    } else {
      return Failure{shown + " is a pointer without a length after it" +
                     (params[i].moved ? ", and the body indexes it beyond any bound the "
                                        "check can read"
                                      : "")};
    }
    param.type.rust = rust_type(param.type);
    return param;
  }

  // `S *init(void *buffer, size_t size)`: the caller's memory it sets the handle up on, and its
  // size, as one parameter, room for one S.
  void room_for_handle(const Params& params, CFunction& f) {
    if (f.result.kind != CType::Kind::handle || params.size() != 2 || !is_pointer(params, 0) ||
        !untyped(params[0].type.type) || params[0].type.type.pointee().is_const ||
        !is_integer(params, 1) || !records_.contains(f.result.tag))
      return;
    CParam room{params[0].name, {}, resolve(params[1].type.type).value(), false};
    room.type.kind = CType::Kind::room;
    room.type.element = std::make_shared<CType>(f.result);
    room.type.c = "void *";
    room.type.rust = rust_type(room.type);
    f.params = {std::move(room)};
  }

  void function(const c::SourceFunction& decl, CSource& source) {
    CFunction f;
    f.name = decl.name;
    f.call = decl.scope + f.name;
    if (f.name.empty()) return;
    if (f.name == "main" && decl.scope.empty()) {
      f.unsupported = "the program's entry point";
      source.functions.push_back(std::move(f));
      return;
    }
    // A parameter written as an array (`uint8_t out[]`, `int v[4]`) is the pointer it decays to.
    Params params = decl.params;
    for (c::SourceFunction::Param& p : params)
      if (p.type.type.kind == c::Type::Kind::array)
        p.type.type = c::pointer_to(p.type.type.pointee(), p.type.type.is_const);
    if (decl.variadic) f.unsupported = "it takes a variable number of arguments";
    const bool is_void = f.unsupported.empty() && !read_result(decl, f);
    const Lengths lengths = this->lengths(params);
    bool writes = false;
    for (size_t i = 0; i < params.size() && f.unsupported.empty(); ++i) {
      if (lengths.is_length[i]) continue;
      if (is_pointer(params, i)) {
        Result<CParam> p = pointer_param(params, i, lengths, writes);
        if (!p) f.unsupported = p.error();
        else f.params.push_back(std::move(p.value()));
        continue;
      }
      Result<CType> t = resolve(params[i].type.type);
      if (!t || t.value().kind == CType::Kind::fixed) {
        f.unsupported = shown(params, i) + " is a `" + params[i].type.written +
                        "`, not a type the check supports";
        break;
      }
      f.params.push_back({params[i].name, t.value(), {}, false});
    }
    if (f.unsupported.empty()) room_for_handle(params, f);
    if (f.unsupported.empty() && is_void && !writes) f.unsupported = "it returns nothing to compare";
    if (!f.unsupported.empty()) f.params.clear();
    source.functions.push_back(std::move(f));
  }

  const c::Source& source_;
  std::map<std::string, const c::Record*> records_;
  std::map<std::string, const c::Enum*> enums_;
  std::set<std::string> made_;  // the structs and unions a function returns a pointer to
  // By struct or union, the first record that holds one as a field, and that field's name.
  std::map<std::string, std::pair<std::string, std::string>> held_;
};

}  // namespace

bool is_scalar(const CType& t) {
  return t.kind == CType::Kind::integer || t.kind == CType::Kind::boolean ||
         t.kind == CType::Kind::floating;
}

bool writes_back(const CType& t) {
  return t.kind == CType::Kind::buffer || t.kind == CType::Kind::out ||
         t.kind == CType::Kind::made ||
         (t.kind == CType::Kind::record && t.access == CType::Access::write);
}

const CType* made_handle(const CFunction& f) {
  if (f.returns && f.result.kind == CType::Kind::handle) return &f.result;
  const CType* made = nullptr;
  for (const CParam& p : f.params)
    if (p.type.kind == CType::Kind::made) {
      if (made) return nullptr;
      made = p.type.element.get();
    }
  return made;
}

std::string rust_type(const CType& t) {
  switch (t.kind) {
    case CType::Kind::string:
      return "&str";
    case CType::Kind::array:
      if (t.count) return "&" + c::rust_array(t.element->rust, static_cast<long long>(t.count));
      return c::rust_slice(t.element->rust, false);
    case CType::Kind::bytes:
      return "&[u8]";
    case CType::Kind::buffer:
      if (t.count)
        return "&mut " + c::rust_array(t.element->rust, static_cast<long long>(t.count));
      return c::rust_slice(t.element->rust, true);
    case CType::Kind::out:
      return c::rust_reference(t.element->rust, true);
    case CType::Kind::record: {
      const std::string name = translate::rust_type_name(t.tag);
      return t.access == CType::Access::value
                 ? name
                 : c::rust_reference(name, t.access == CType::Access::write);
    }
    case CType::Kind::fixed:
      return c::rust_array(t.element->rust, static_cast<long long>(t.count));
    case CType::Kind::handle:
      return c::rust_reference(translate::rust_type_name(t.tag), t.access != CType::Access::read);
    case CType::Kind::made:
      return c::rust_reference("*mut " + translate::rust_type_name(t.tag), true);
    case CType::Kind::room:
      return "*mut c_void, usize";
    default:
      return t.rust;
  }
}

Result<CSource> read_functions(const std::filesystem::path& source,
                               const std::vector<std::string>& args) {
  Result<c::Source> read = c::read_source(source, args);
  if (!read) return Failure{read.error()};
  return Roles(read.value()).read();
}

}  // namespace tarnwick::behaviour
