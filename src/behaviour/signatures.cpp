#include "behaviour/signatures.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <limits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/process.h"
#include "translate/rust_names.h"

namespace tarnwick::behaviour {
namespace {

using nlohmann::ordered_json;

// Strips `word` and the blanks after it from the front of `s`, if it is there.
bool take_word(std::string& s, std::string_view word) {
  if (!s.starts_with(word) || (s.size() > word.size() && s[word.size()] != ' ')) return false;
  s.erase(0, word.size());
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return true;
}

std::string trimmed(std::string s) { return std::string(trim(s)); }

CType integer(int bits, bool is_signed, std::string c) {
  CType t;
  t.kind = CType::Kind::integer;
  t.bits = bits;
  t.is_signed = is_signed;
  t.c = std::move(c);
  t.rust = (is_signed ? "i" : "u") + std::to_string(bits);
  return t;
}

// The builtin types the check passes, by their canonical C spelling, for this platform's ABI
// (the front end and this program share it).
std::optional<CType> builtin(const std::string& name) {
  constexpr int LONG_BITS = sizeof(long) * CHAR_BIT;
  if (name == "char") return integer(8, std::numeric_limits<char>::is_signed, name);
  if (name == "signed char") return integer(8, true, name);
  if (name == "unsigned char") return integer(8, false, name);
  if (name == "short") return integer(16, true, name);
  if (name == "unsigned short") return integer(16, false, name);
  if (name == "int") return integer(32, true, name);
  if (name == "unsigned int") return integer(32, false, name);
  if (name == "long") return integer(LONG_BITS, true, name);
  if (name == "unsigned long") return integer(LONG_BITS, false, name);
  if (name == "long long") return integer(64, true, name);
  if (name == "unsigned long long") return integer(64, false, name);
  if (name == "_Bool" || name == "bool") {
    CType t;
    t.kind = CType::Kind::boolean;
    t.bits = 8;
    t.c = name;
    t.rust = "bool";
    return t;
  }
  if (name == "float" || name == "double") {
    CType t;
    t.kind = CType::Kind::floating;
    t.bits = name == "float" ? 32 : 64;
    t.c = name;
    t.rust = name == "float" ? "f32" : "f64";
    return t;
  }
  return std::nullopt;
}

struct Record {
  std::string tag;  // "point", or the typedef's name for an unnamed struct
  std::string c;    // "struct point", "ctx_t"
  bool is_union = false;  // or anything else that is not plain data
  std::vector<std::pair<std::string, std::string>> fields;  // name, spelled type
};

struct Enum {
  std::optional<std::string> underlying;  // a fixed one (C++, C23), as spelled
  std::vector<std::int64_t> values;
};

// What one translation unit declares, gathered while it is read in order: typedefs and enums
// (from every file, headers included) and the functions defined in the main file.
class AstReader {
 public:
  AstReader(bool cplusplus, std::string main_file)
      : cplusplus_(cplusplus), main_file_(std::move(main_file)) {}

  Result<CSource> read(const ordered_json& tu) {
    CSource source;
    source.cplusplus = cplusplus_;
    walk(tu, "", source);
    return source;
  }

 private:
  // The location objects the dump writes name their file only when it changes: following
  // every one of them in order tells which file each declaration is in.
  void follow_files(const ordered_json& j) {
    if (j.is_object()) {
      for (const auto& [key, value] : j.items()) {
        if (key == "includedFrom") continue;
        if (key == "file" && value.is_string()) {
          file_ = value.get<std::string>();
        } else if (value.is_structured()) {
          follow_files(value);
        }
      }
    } else if (j.is_array()) {
      for (const auto& v : j) follow_files(v);
    }
  }

  // The file of `decl`'s own location; everything else in it is followed too.
  void follow_rest(const ordered_json& decl, bool skip_inner) {
    for (const auto& [key, value] : decl.items())
      if (key != "loc" && !(skip_inner && key == "inner") && value.is_structured())
        follow_files(value);
  }

  // Follows `decl`'s own location: whether it lies in the main file.
  bool in_main_file(const ordered_json& decl) {
    const auto loc = decl.find("loc");
    if (loc == decl.end()) return false;
    follow_files(*loc);
    return file_ == main_file_;
  }

  void walk(const ordered_json& node, const std::string& scope, CSource& source) {
    const auto inner = node.find("inner");
    if (inner == node.end()) return;
    for (const ordered_json& decl : *inner) {
      const std::string kind = decl.value("kind", "");
      const bool ours = in_main_file(decl);
      if (kind == "NamespaceDecl") {
        follow_rest(decl, true);
        const std::string name = decl.value("name", "");
        // What an unnamed namespace holds is internal to the file.
        if (!name.empty()) walk(decl, scope + name + "::", source);
        else skip_all(decl);
        continue;
      }
      if (kind == "LinkageSpecDecl") {
        follow_rest(decl, true);
        walk(decl, scope, source);
        continue;
      }
      follow_rest(decl, false);
      if (kind == "TypedefDecl" || kind == "TypeAliasDecl") remember_typedef(decl, scope);
      if (kind == "EnumDecl") remember_enum(decl, scope);
      if ((kind == "RecordDecl" || kind == "CXXRecordDecl") && decl.value("completeDefinition", false))
        remember_record(decl, scope);
      if (kind == "FunctionDecl" && ours) {
        function(decl, scope, source);
        gather_literals(decl, source.dictionary);
      }
    }
  }

  void skip_all(const ordered_json& decl) {
    if (const auto inner = decl.find("inner"); inner != decl.end()) follow_files(*inner);
  }

  void remember_typedef(const ordered_json& decl, const std::string& scope) {
    const ordered_json& type = decl.value("type", ordered_json::object());
    std::string target = type.value("desugaredQualType", type.value("qualType", ""));
    const std::string name = decl.value("name", "");
    if (name.empty() || target.empty()) return;
    // A typedef of an enum names that enum (`typedef enum { … } name;` has no other name).
    if (const std::string id = enum_named_in(decl); !id.empty()) {
      if (const auto e = enums_by_id_.find(id); e != enums_by_id_.end()) {
        enums_[name] = e->second;
        if (!scope.empty()) enums_[scope + name] = e->second;
        return;
      }
    }
    // A typedef of a struct names it too; an unnamed struct has no other name.
    if (const std::string id = named_in(decl, "RecordType"); !id.empty()) {
      if (const auto r = records_by_id_.find(id); r != records_by_id_.end()) {
        Record named = r->second;
        if (named.tag.empty() || named.tag == name) named.tag = name;
        named.c = name;
        records_[name] = named;
        if (!scope.empty()) records_[scope + name] = named;
        return;
      }
    }
    if (target == name) return;
    typedefs_[name] = target;
    if (!scope.empty()) typedefs_[scope + name] = target;
  }

  // The id of the enum a typedef's type refers to, or empty.
  static std::string enum_named_in(const ordered_json& j) {
    if (j.is_object()) {
      if (j.value("kind", "") == "EnumType" && j.contains("decl"))
        return j["decl"].value("id", "");
      if (const auto inner = j.find("inner"); inner != j.end())
        for (const ordered_json& c : *inner)
          if (std::string id = enum_named_in(c); !id.empty()) return id;
    }
    return {};
  }

  static std::string named_in(const ordered_json& j, const std::string& kind) {
    if (j.is_object()) {
      if (j.value("kind", "") == kind && j.contains("decl")) return j["decl"].value("id", "");
      if (const auto inner = j.find("inner"); inner != j.end())
        for (const ordered_json& c : *inner)
          if (std::string id = named_in(c, kind); !id.empty()) return id;
    }
    return {};
  }

  void remember_record(const ordered_json& decl, const std::string& scope) {
    Record r;
    r.tag = decl.value("name", "");
    r.c = r.tag.empty() ? "" : decl.value("tagUsed", "struct") + " " + r.tag;
    r.is_union = decl.value("tagUsed", "") == "union";
    for (const ordered_json& c : decl.value("inner", ordered_json::array())) {
      const std::string kind = c.value("kind", "");
      if (kind == "FieldDecl") {
        const ordered_json& type = c.value("type", ordered_json::object());
        r.fields.emplace_back(c.value("name", ""),
                              type.value("desugaredQualType", type.value("qualType", "")));
      } else if (kind == "CXXMethodDecl" || kind == "CXXConstructorDecl" ||
                 kind == "CXXDestructorDecl" || kind == "CXXBaseSpecifier") {
        r.is_union = true;  // not plain data
      }
    }
    records_by_id_[decl.value("id", "")] = r;
    if (r.tag.empty()) return;
    records_[r.c] = r;
    records_[r.tag] = r;
    if (!scope.empty()) records_[scope + r.tag] = r;
  }

  // The characters, strings and integers a function's body holds.
  static void gather_literals(const ordered_json& j, Dictionary& d) {
    if (j.is_object()) {
      const std::string kind = j.value("kind", "");
      if (kind == "CharacterLiteral" && j.contains("value") && j["value"].is_number_integer()) {
        const long long v = j["value"].get<long long>();
        if (v > 0 && v < 256) add_word(d, std::string(1, static_cast<char>(v)));
      } else if (kind == "StringLiteral" && j.contains("value") && j["value"].is_string()) {
        add_word(d, unescaped(j["value"].get<std::string>()));
      } else if (kind == "IntegerLiteral" && j.contains("value") && j["value"].is_string()) {
        try {
          const long long v = std::stoll(j["value"].get<std::string>());
          if (d.numbers.size() < 256 &&
              std::find(d.numbers.begin(), d.numbers.end(), v) == d.numbers.end())
            d.numbers.push_back(v);
        } catch (...) {
        }
      }
      for (const auto& [key, value] : j.items())
        if (value.is_structured()) gather_literals(value, d);
    } else if (j.is_array()) {
      for (const auto& v : j) gather_literals(v, d);
    }
  }

  static void add_word(Dictionary& d, const std::string& w) {
    if (w.empty() || w.size() > 64 || d.words.size() >= 256) return;
    if (w.find('\0') != std::string::npos) return;
    if (std::find(d.words.begin(), d.words.end(), w) == d.words.end()) d.words.push_back(w);
  }

  // A string literal as the dump spells it ("\"a\\n\"") as its bytes.
  static std::string unescaped(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\' || i + 1 == s.size()) {
        out += s[i];
        continue;
      }
      const char e = s[++i];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '0': return out;  // the rest is past a NUL
        case 'x': {
          int v = 0, n = 0;
          while (n < 2 && i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
            v = v * 16 + std::stoi(std::string(1, s[++i]), nullptr, 16);
            ++n;
          }
          out += static_cast<char>(v);
          break;
        }
        default: out += e;
      }
    }
    return out;
  }

  void remember_enum(const ordered_json& decl, const std::string& scope) {
    Enum e;
    if (decl.contains("fixedUnderlyingType"))
      e.underlying = decl["fixedUnderlyingType"].value("desugaredQualType",
                                                       decl["fixedUnderlyingType"].value("qualType", ""));
    std::int64_t next = 0;
    for (const ordered_json& c : decl.value("inner", ordered_json::array())) {
      if (c.value("kind", "") != "EnumConstantDecl") continue;
      for (const ordered_json& init : c.value("inner", ordered_json::array()))
        if (init.contains("value")) {
          try {
            next = std::stoll(init["value"].get<std::string>());
          } catch (...) {
          }
        }
      e.values.push_back(next++);
    }
    enums_by_id_[decl.value("id", "")] = e;
    const std::string name = decl.value("name", "");
    if (name.empty()) return;
    enums_["enum " + name] = e;
    enums_[name] = e;
    if (!scope.empty()) enums_[scope + name] = e;
  }

  // `spelling` as a type the check passes, or why it cannot.
  Result<CType> resolve(std::string spelling, int depth = 0) {
    spelling = trimmed(spelling);
    while (take_word(spelling, "const") || take_word(spelling, "volatile")) {
    }
    if (depth > 16) return Failure{""};
    if (auto b = builtin(spelling)) return *b;
    if (const auto e = enums_.find(spelling); e != enums_.end()) {
      CType t;
      if (e->second.underlying) {
        Result<CType> u = resolve(*e->second.underlying, depth + 1);
        if (!u) return u;
        t = u.value();
      } else {
        bool negative = false;
        for (std::int64_t v : e->second.values) negative |= v < 0;
        t = integer(32, negative, negative ? "int" : "unsigned int");
      }
      t.c = spelling;
      t.enumerators = e->second.values;
      return t;
    }
    if (const auto r = records_.find(spelling); r != records_.end()) return record(r->second, depth);
    // A struct's array field: `uint32_t[8]`, `unsigned char [64]`.
    if (spelling.ends_with("]")) {
      const size_t open = spelling.rfind('[');
      if (open == std::string::npos || spelling.find('[') != open) return Failure{""};
      std::size_t count = 0;
      try {
        count = std::stoull(spelling.substr(open + 1));
      } catch (...) {
        return Failure{""};
      }
      Result<CType> element = resolve(spelling.substr(0, open), depth + 1);
      if (!element || !is_scalar(element.value()) || count == 0 || count > 4096) return Failure{""};
      CType t;
      t.kind = CType::Kind::fixed;
      t.count = count;
      t.element = std::make_shared<CType>(element.value());
      t.c = spelling;
      t.rust = "[" + element.value().rust + "; " + std::to_string(count) + "]";
      return t;
    }
    if (const auto td = typedefs_.find(spelling); td != typedefs_.end()) {
      Result<CType> t = resolve(td->second, depth + 1);
      // An enum keeps the name it was written with: the driver casts to it.
      if (t && !t.value().enumerators.empty()) t.value().c = spelling;
      return t;
    }
    return Failure{""};
  }

  // A plain-data struct with the fields the check can pass, or why it is not one.
  Result<CType> record(const Record& r, int depth) {
    if (r.is_union || r.fields.empty()) return Failure{""};
    CType t;
    t.kind = CType::Kind::record;
    t.c = r.c;
    t.tag = r.tag;
    for (const auto& [name, spelled] : r.fields) {
      if (name.empty()) return Failure{""};
      Result<CType> f = resolve(spelled, depth + 1);
      if (!f) return Failure{""};
      t.field_names.push_back(name);
      t.field_types.push_back(f.value());
    }
    t.rust = translate::rust_type_name(r.tag);
    return t;
  }

  // `spelling` without the qualifiers of the pointer itself: `const char *const` and
  // `int *restrict` as `const char *` and `int *`.
  static std::string without_pointer_qualifiers(std::string spelling) {
    spelling = trimmed(spelling);
    for (bool again = true; again;) {
      again = false;
      for (const std::string_view q : {"restrict", "__restrict", "const", "volatile"}) {
        if (!spelling.ends_with(q) || spelling.size() <= q.size()) continue;
        const char before = spelling[spelling.size() - q.size() - 1];
        if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') continue;
        spelling = trimmed(spelling.substr(0, spelling.size() - q.size()));
        again = true;
      }
    }
    return spelling;
  }

  // Strips `const` and `volatile` from a pointer's element type (`const char`, `char const`):
  // whether it was const.
  static bool without_element_qualifiers(std::string& element) {
    bool read_only = false;
    for (bool again = true; again;) {
      again = false;
      if (take_word(element, "const")) read_only = again = true;
      if (take_word(element, "volatile")) again = true;
    }
    if (element.ends_with(" const")) {
      read_only = true;
      element = trimmed(element.substr(0, element.size() - 6));
    }
    return read_only;
  }

  // A pointer's element type and whether it is read-only, or why the check cannot pass it.
  Result<std::pair<CType, bool>> pointee(std::string spelling) {
    spelling = without_pointer_qualifiers(spelling);
    if (!spelling.ends_with("*")) return Failure{""};
    spelling.pop_back();
    spelling = trimmed(spelling);
    if (spelling.find('*') != std::string::npos || spelling.find('(') != std::string::npos)
      return Failure{"a pointer to a pointer or a function"};
    std::string element = spelling;
    const bool read_only = without_element_qualifiers(element);
    Result<CType> t = resolve(element);
    if (!t) return Failure{""};
    return std::make_pair(t.value(), read_only);
  }

  // A pointer to a struct, plain data or not, defined here or only declared, as a handle; or
  // nothing when `spelling` is not one.
  std::optional<CType> handle_of(const std::string& spelling) {
    const std::string s = without_pointer_qualifiers(spelling);
    if (!s.ends_with("*")) return std::nullopt;
    std::string element = trimmed(s.substr(0, s.size() - 1));
    if (element.find_first_of("*(&[") != std::string::npos) return std::nullopt;
    const bool read_only = without_element_qualifiers(element);
    // Through typedefs to the struct: `Stack` for `typedef struct stack Stack`.
    std::string name = element;
    for (int depth = 0; depth < 16 && !records_.contains(name); ++depth) {
      const auto td = typedefs_.find(name);
      if (td == typedefs_.end()) break;
      name = trimmed(td->second);
    }
    CType t;
    t.kind = CType::Kind::handle;
    t.access = read_only ? CType::Access::read : CType::Access::write;
    t.c = s;
    if (const auto r = records_.find(name); r != records_.end() && !r->second.tag.empty()) {
      if (r->second.c.starts_with("union ")) return std::nullopt;
      t.tag = r->second.tag;
    } else if (take_word(name, "struct") && !name.empty() &&
               name.find_first_of(" *") == std::string::npos) {
      t.tag = name;  // declared only: opaque to this file
    } else {
      return std::nullopt;
    }
    t.rust = rust_type(t);
    return t;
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

  // Whether the body of `decl` indexes the parameter `name` or moves it: `p[i]`, `p + 1`, `p++`.
  static bool used_as_array(const ordered_json& j, const std::string& name) {
    if (j.is_object()) {
      const std::string kind = j.value("kind", "");
      if (kind == "ArraySubscriptExpr" || kind == "UnaryOperator" ||
          (kind == "BinaryOperator" && (j.value("opcode", "") == "+" || j.value("opcode", "") == "-")) ||
          kind == "CompoundAssignOperator") {
        const std::string op = j.value("opcode", "");
        if (kind != "UnaryOperator" || op == "++" || op == "--")
          if (refers_directly(j, name)) return true;
      }
      for (const auto& [key, value] : j.items())
        if (value.is_structured() && used_as_array(value, name)) return true;
    } else if (j.is_array()) {
      for (const auto& v : j)
        if (used_as_array(v, name)) return true;
    }
    return false;
  }

  // Whether one of `j`'s operands is the parameter `name` itself (through implicit casts).
  static bool refers_directly(const ordered_json& j, const std::string& name) {
    for (const ordered_json& c : j.value("inner", ordered_json::array())) {
      const ordered_json* e = &c;
      while (e->value("kind", "") == "ImplicitCastExpr" || e->value("kind", "") == "ParenExpr") {
        const auto in = e->find("inner");
        if (in == e->end() || in->empty()) break;
        e = &(*in)[0];
      }
      if (e->value("kind", "") == "DeclRefExpr" && e->contains("referencedDecl") &&
          (*e)["referencedDecl"].value("kind", "") == "ParmVarDecl" &&
          (*e)["referencedDecl"].value("name", "") == name)
        return true;
    }
    return false;
  }

  void function(const ordered_json& decl, const std::string& scope, CSource& source) {
    bool defined = false;
    std::vector<std::pair<std::string, std::string>> params;  // name, spelled type
    for (const ordered_json& c : decl.value("inner", ordered_json::array())) {
      const std::string kind = c.value("kind", "");
      if (kind == "CompoundStmt" || kind == "CXXTryStmt") defined = true;
      if (kind == "ParmVarDecl") {
        const ordered_json& type = c.value("type", ordered_json::object());
        params.emplace_back(c.value("name", ""),
                            type.value("desugaredQualType", type.value("qualType", "")));
      }
    }
    if (!defined || decl.value("storageClass", "") == "static" || decl.value("isImplicit", false))
      return;
    CFunction f;
    f.name = decl.value("name", "");
    f.call = scope + f.name;
    if (f.name.empty()) return;
    if (f.name == "main" && scope.empty()) {
      f.unsupported = "the program's entry point";
      source.functions.push_back(std::move(f));
      return;
    }
    const std::string type = decl.value("type", ordered_json::object()).value("qualType", "");
    if (decl.value("variadic", false)) f.unsupported = "it takes a variable number of arguments";
    // "int (int, int)", "char *(const char *)": the result is what comes before the parameters.
    const size_t open = type.find('(');
    const std::string result = trimmed(open == std::string::npos ? "" : type.substr(0, open));
    bool is_void = false;
    if (f.unsupported.empty()) {
      if (result == "void") {
        is_void = true;
        f.returns = false;
      } else if (std::optional<CType> h = handle_of(result)) {
        f.result = *h;
        f.result.rust = "Box<" + translate::rust_type_name(h->tag) + ">";
      } else if (result.empty() || result.find_first_of("(*&[") != std::string::npos) {
        f.unsupported = "its result `" + result + "` is not a type the check compares";
      } else if (Result<CType> r = resolve(result); r) {
        f.result = r.value();
      } else {
        f.unsupported = "its result `" + result + "` is not a type the check compares";
      }
    }
    // Which integer parameter is the length of which pointer: the one after it, else the one
    // before it.
    std::vector<int> length_of(params.size(), -1);  // pointer -> its length
    std::vector<bool> is_length(params.size(), false);
    const auto is_integer = [&](size_t k) {
      if (params[k].second.find('*') != std::string::npos) return false;
      Result<CType> t = resolve(params[k].second);
      return t && t.value().kind == CType::Kind::integer && t.value().enumerators.empty();
    };
    for (size_t i = 0; i < params.size(); ++i) {
      if (params[i].second.find('*') == std::string::npos) continue;
      Result<std::pair<CType, bool>> p = pointee(params[i].second);
      if (!p || p.value().first.kind == CType::Kind::record) continue;
      if (i + 1 < params.size() && !is_length[i + 1] && is_integer(i + 1)) {
        length_of[i] = static_cast<int>(i + 1);
        is_length[i + 1] = true;
      } else if (i > 0 && !is_length[i - 1] && is_integer(i - 1) &&
                 named_as_length(params[i - 1].first)) {
        length_of[i] = static_cast<int>(i - 1);
        is_length[i - 1] = true;
      }
    }
    bool writes = false;
    for (size_t i = 0; i < params.size() && f.unsupported.empty(); ++i) {
      if (is_length[i]) continue;
      const auto& [name, spelled] = params[i];
      const std::string shown = name.empty() ? "parameter " + std::to_string(i + 1) : "`" + name + "`";
      if (spelled.find('*') != std::string::npos) {
        Result<std::pair<CType, bool>> pointed = pointee(spelled);
        if (!pointed && pointed.error().empty()) {
          if (std::optional<CType> h = handle_of(spelled)) {
            writes |= h->access == CType::Access::write;
            f.params.push_back({name, *h, {}, false});
            continue;
          }
        }
        if (!pointed) {
          f.unsupported = shown + " is a `" + spelled + "`, " +
                          (pointed.error().empty() ? "not a type the check supports"
                                                   : pointed.error());
          break;
        }
        const CType& element = pointed.value().first;
        const bool read_only = pointed.value().second;
        CParam param{name, {}, {}, false};
        const bool byte = element.kind == CType::Kind::integer && element.bits == 8 &&
                          element.enumerators.empty();
        if (element.kind == CType::Kind::record) {
          param.type = element;
          param.type.access = read_only ? CType::Access::read : CType::Access::write;
          writes |= !read_only;
        } else if (length_of[i] >= 0) {
          const size_t n = static_cast<size_t>(length_of[i]);
          param.length = resolve(params[n].second).value();
          param.length.c = params[n].second;
          param.length_before = n < i;
          if (!is_scalar(element)) {
            f.unsupported = shown + " is a `" + spelled + "`, not a type the check supports";
            break;
          }
          param.type.kind = !read_only ? CType::Kind::buffer
                            : byte     ? CType::Kind::bytes
                                       : CType::Kind::array;
          param.type.element = std::make_shared<CType>(element);
          // Text and bytes are u8 to Rust, whatever the sign of C's char.
          if (byte && element.c.find("char") != std::string::npos) {
            param.type.element->is_signed = false;
            param.type.element->rust = "u8";
          }
          param.type.c = (read_only ? "const " : "") + element.c + " *";
          writes |= !read_only;
        } else if (byte && read_only && element.c == "char") {
          param.type.kind = CType::Kind::string;
          param.type.c = "const char *";
        } else if (!read_only && is_scalar(element) && !used_as_array(decl, name)) {
          param.type.kind = CType::Kind::out;
          param.type.element = std::make_shared<CType>(element);
          param.type.c = element.c + " *";
          writes = true;
        } else {
          f.unsupported = shown + " is a pointer without a length after it";
          break;
        }
        param.type.rust = rust_type(param.type);
        f.params.push_back(std::move(param));
        continue;
      }
      Result<CType> t = resolve(spelled);
      if (!t || t.value().kind == CType::Kind::fixed) {
        f.unsupported = shown + " is a `" + spelled + "`, not a type the check supports";
        break;
      }
      f.params.push_back({name, t.value(), {}, false});
    }
    if (f.unsupported.empty() && is_void && !writes) f.unsupported = "it returns nothing to compare";
    if (!f.unsupported.empty()) f.params.clear();
    source.functions.push_back(std::move(f));
  }

  bool cplusplus_;
  std::string main_file_;
  std::string file_;  // the file of the last location followed
  std::map<std::string, std::string> typedefs_;
  std::map<std::string, Enum> enums_;
  std::map<std::string, Enum> enums_by_id_;
  std::map<std::string, Record> records_;
  std::map<std::string, Record> records_by_id_;
};

}  // namespace

bool is_scalar(const CType& t) {
  return t.kind == CType::Kind::integer || t.kind == CType::Kind::boolean ||
         t.kind == CType::Kind::floating;
}

bool writes_back(const CType& t) {
  return t.kind == CType::Kind::buffer || t.kind == CType::Kind::out ||
         (t.kind == CType::Kind::record && t.access == CType::Access::write);
}

std::string rust_type(const CType& t) {
  switch (t.kind) {
    case CType::Kind::string:
      return "&str";
    case CType::Kind::array:
      return "&[" + t.element->rust + "]";
    case CType::Kind::bytes:
      return "&[u8]";
    case CType::Kind::buffer:
      return "&mut [" + t.element->rust + "]";
    case CType::Kind::out:
      return "&mut " + t.element->rust;
    case CType::Kind::record: {
      const std::string name = translate::rust_type_name(t.tag);
      return t.access == CType::Access::value  ? name
             : t.access == CType::Access::read ? "&" + name
                                               : "&mut " + name;
    }
    case CType::Kind::fixed:
      return "[" + t.element->rust + "; " + std::to_string(t.count) + "]";
    case CType::Kind::handle:
      return (t.access == CType::Access::read ? "&" : "&mut ") + translate::rust_type_name(t.tag);
    default:
      return t.rust;
  }
}

Result<CSource> read_ast(std::string_view ast_json, bool cplusplus, const std::string& main_file) {
  ordered_json tu = ordered_json::parse(ast_json, nullptr, /*allow_exceptions=*/false);
  if (!tu.is_object()) return Failure{"the front end's description of the source is unreadable"};
  return AstReader(cplusplus, main_file).read(tu);
}

Result<CSource> read_functions(const std::filesystem::path& source, const std::string& clang,
                               const std::vector<std::string>& args) {
  std::string first_error;
  for (const bool cplusplus : {false, true}) {
    platform::ProcessOptions options;
    options.time_limit = std::chrono::seconds(60);
    options.stderr_limit = {64 * 1024, 0};
    std::vector<std::string> command = {"-x", cplusplus ? "c++" : "c",
                                        cplusplus ? "-std=gnu++17" : "-std=gnu17"};
    // The original's own arguments, a -std among them, come after the defaults and win.
    for (const std::string& a : args)
      if (!a.starts_with("-std=") || (a.find("++") != std::string::npos) == cplusplus)
        command.push_back(a);
    for (const char* a : {"-fno-color-diagnostics", "-fsyntax-only", "-Xclang", "-ast-dump=json"})
      command.push_back(a);
    command.push_back(source.string());
    const Result<platform::ProcessResult> r = platform::run_process(clang, command, options);
    if (!r) return Failure{"clang could not be started: " + r.error()};
    if (r.value().exit_code == 0) return read_ast(r.value().out.bytes, cplusplus, source.string());
    if (!cplusplus) {
      const std::string err = to_utf8_lossy(r.value().err.bytes);
      const size_t at = err.find("error: ");
      first_error = at == std::string::npos ? "" : err.substr(at + 7, err.find('\n', at) - at - 7);
      if (r.value().timed_out) first_error = "the front end did not finish in time";
    }
  }
  return Failure{first_error.empty() ? "the front end could not read it" : first_error};
}

}  // namespace tarnwick::behaviour
