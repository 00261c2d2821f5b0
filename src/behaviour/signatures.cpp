#include "behaviour/signatures.h"

#include <climits>
#include <limits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/process.h"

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
      if (kind == "FunctionDecl" && ours) function(decl, scope, source);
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
    if (const auto td = typedefs_.find(spelling); td != typedefs_.end()) {
      Result<CType> t = resolve(td->second, depth + 1);
      // An enum keeps the name it was written with: the driver casts to it.
      if (t && !t.value().enumerators.empty()) t.value().c = spelling;
      return t;
    }
    return Failure{""};
  }

  // A read-only pointer: its element type, or why the check cannot pass it.
  Result<CType> pointee(std::string spelling) {
    spelling = trimmed(spelling);
    for (const char* q : {" restrict", " __restrict", " const"})
      while (spelling.ends_with(q)) spelling.resize(spelling.size() - std::string_view(q).size());
    if (!spelling.ends_with("*")) return Failure{""};
    spelling.pop_back();
    spelling = trimmed(spelling);
    if (spelling.find('*') != std::string::npos || spelling.find('(') != std::string::npos)
      return Failure{"a pointer to a pointer or a function"};
    std::string element = spelling;
    if (!take_word(element, "const")) return Failure{"writable through its pointer"};
    return resolve(element);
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
    const size_t open = type.find(" (");
    const std::string result = open == std::string::npos ? "" : type.substr(0, open);
    if (f.unsupported.empty()) {
      if (trimmed(result) == "void") {
        f.unsupported = "it returns nothing to compare";
      } else if (result.empty() || result.find_first_of("(*&[") != std::string::npos) {
        f.unsupported = "its result `" + result + "` is not a type the check compares";
      } else if (Result<CType> r = resolve(result); r) {
        f.result = r.value();
      } else {
        f.unsupported = "its result `" + result + "` is not a type the check compares";
      }
    }
    for (size_t i = 0; i < params.size() && f.unsupported.empty(); ++i) {
      const auto& [name, spelled] = params[i];
      const std::string shown = name.empty() ? "parameter " + std::to_string(i + 1) : "`" + name + "`";
      if (spelled.find('*') != std::string::npos) {
        Result<CType> element = pointee(spelled);
        if (!element) {
          f.unsupported = shown + " is a `" + spelled + "`, " +
                          (element.error().empty() ? "not a type the check supports"
                                                   : element.error());
          break;
        }
        CParam param{name, {}, {}};
        const bool length_follows =
            i + 1 < params.size() && params[i + 1].second.find('*') == std::string::npos &&
            resolve(params[i + 1].second) &&
            resolve(params[i + 1].second).value().kind == CType::Kind::integer;
        if (element.value().c == "char" && element.value().kind == CType::Kind::integer) {
          param.type.kind = CType::Kind::string;
          param.type.c = "const char *";
          param.type.rust = "&str";
        } else if (length_follows) {
          param.type.kind = CType::Kind::array;
          param.type.element = std::make_shared<CType>(element.value());
          param.type.c = "const " + element.value().c + " *";
          param.type.rust = "&[" + element.value().rust + "]";
          // The length travels with the array as one Rust parameter.
          param.length = resolve(params[i + 1].second).value();
          param.length.c = params[i + 1].second;
          ++i;
        } else {
          f.unsupported = shown + " is a pointer without a length after it";
          break;
        }
        f.params.push_back(std::move(param));
        continue;
      }
      Result<CType> t = resolve(spelled);
      if (!t) {
        f.unsupported = shown + " is a `" + spelled + "`, not a type the check supports";
        break;
      }
      f.params.push_back({name, t.value(), {}});
    }
    if (!f.unsupported.empty()) f.params.clear();
    source.functions.push_back(std::move(f));
  }

  bool cplusplus_;
  std::string main_file_;
  std::string file_;  // the file of the last location followed
  std::map<std::string, std::string> typedefs_;
  std::map<std::string, Enum> enums_;
  std::map<std::string, Enum> enums_by_id_;
};

}  // namespace

Result<CSource> read_ast(std::string_view ast_json, bool cplusplus, const std::string& main_file) {
  ordered_json tu = ordered_json::parse(ast_json, nullptr, /*allow_exceptions=*/false);
  if (!tu.is_object()) return Failure{"the front end's description of the source is unreadable"};
  return AstReader(cplusplus, main_file).read(tu);
}

Result<CSource> read_functions(const std::filesystem::path& source, const std::string& clang) {
  std::string first_error;
  for (const bool cplusplus : {false, true}) {
    platform::ProcessOptions options;
    options.time_limit = std::chrono::seconds(60);
    options.stderr_limit = {64 * 1024, 0};
    const Result<platform::ProcessResult> r = platform::run_process(
        clang,
        {"-x", cplusplus ? "c++" : "c", cplusplus ? "-std=gnu++17" : "-std=gnu17",
         "-fno-color-diagnostics", "-fsyntax-only", "-Xclang", "-ast-dump=json", source.string()},
        options);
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
