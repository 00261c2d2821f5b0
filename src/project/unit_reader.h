#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <clang-c/Index.h>

#include "c/clang_initializer.h"
#include "c/clang_types.h"
#include "project/constant_values.h"
#include "project/inventory.h"

// One translation unit read into the inventory's items, shared by the inventory's files only:
// inventory.cpp (the unit, its files and declarations), inventory_types.cpp (types),
// inventory_functions.cpp (functions), inventory_macros.cpp (macros and their values).
namespace tarnwick::project {

namespace fs = std::filesystem;

using c::take;

inline std::string spelling(CXCursor c) {
  return take(clang_getCursorSpelling(c));
}

class UnitReader {
 public:
  UnitReader(const fs::path& root, CXTranslationUnit tu) : root_(root), tu_(tu) {}

  FileItems read();

 private:
  struct Expansion {
    fs::path file;
    unsigned offset;
    std::string name;
  };

  // ---- The unit and its files (inventory.cpp)
  static CXChildVisitResult visit_top(CXCursor c, CXCursor, CXClientData data);
  // The file of `c`, relative to the root; empty when outside it (the system's headers).
  fs::path file_of(CXCursor c, unsigned* line = nullptr, unsigned* offset = nullptr);
  fs::path relative(CXFile file);
  // The source text of the file `rel`, read once.
  const std::string& text_of(const fs::path& rel);
  std::pair<unsigned, unsigned> extent(CXCursor c);
  // The text of `c` as written, as UTF-8; with the comments right before it when `comments`.
  std::string text(CXCursor c, const fs::path& file, bool comments);
  // Where the comments right before `at` start (only blanks between them and `at`).
  static unsigned comments_before(const std::string& all, unsigned at);
  Origin origin(CXCursor c);
  // A top-level cursor of the unit, to the stage below that reads its kind.
  void top(CXCursor c);
  void expansion(CXCursor c);
  void macro_definition(CXCursor c);
  // The values of an enum's constants, by name, for the macros that name them.
  void enum_values(CXCursor c);
  // A struct, union or enum of the project.
  void tag_declaration(CXCursor c, const fs::path& file);
  void typedef_declaration(CXCursor c, const fs::path& file);
  // A file-scope variable's definition.
  void global(CXCursor c, const fs::path& file);
  // Enums without a name that no typedef took: their values are constants of type int.
  void flush_anonymous_enums();
  template <class F>
  static void visit_all(CXCursor c, F&& f) {
    clang_visitChildren(
        c,
        [](CXCursor k, CXCursor, CXClientData data) {
          (*static_cast<F*>(data))(k);
          return CXChildVisit_Recurse;
        },
        &f);
  }
  template <class F>
  static void visit_children(CXCursor c, F&& f) {
    clang_visitChildren(
        c,
        [](CXCursor k, CXCursor, CXClientData data) {
          (*static_cast<F*>(data))(k);
          return CXChildVisit_Continue;
        },
        &f);
  }

  // ---- Types (inventory_types.cpp)
  // `t` in the model: the project's typedefs and the standard integer ones by name, every
  // other typedef as the type it names.
  c::Type model(CXType t) { return c::read_type(t, named_); }
  // The name a record or enum declaration goes by: its tag, or the typedef that names it.
  std::string tag_name(CXCursor decl);
  static bool is_anonymous(CXCursor decl);
  // Whether a typedef only repeats its record's tag (`typedef struct point point;`).
  bool repeats_tag(CXCursor typedef_decl);
  // A typedef, struct, union or enum in the model.
  c::Type named(CXType t);
  // A typedef naming a record or enum that has no tag of its own.
  bool is_anonymous_typedef(CXCursor typedef_decl);
  // The name of the TypeDecl a type reference names, or empty.
  std::string type_name(CXCursor referenced);
  // The names of the types `c` and everything in it refer to.
  std::vector<std::string> types_in(CXCursor c);
  void record(CXCursor decl, const std::string& name, const fs::path& file, CXCursor shown);
  void enumerators(CXCursor decl, const c::Type& c_type, TypeDecl* type);

  // ---- Functions (inventory_functions.cpp)
  std::string function_id(CXCursor decl);
  void function(CXCursor c, const fs::path& file);

  // ---- Macros (inventory_macros.cpp)
  void macro(CXCursor c, const std::string& name);
  // A function-like macro of the project, its definition from the `#` that begins its line.
  void function_like_macro(CXCursor c);
  std::optional<Value> macro_value(const std::string& name, int depth);

  fs::path root_;
  CXTranslationUnit tu_;
  FileItems out_;
  std::map<std::string, fs::path> files_;
  std::map<fs::path, std::string> texts_;
  std::map<std::string, std::string>
      anonymous_;  // USR of a record or enum without a tag: its typedef
  std::vector<CXCursor> pending_anonymous_enums_;
  std::map<std::string, CXCursor> macros_;  // the last definition of each
  std::vector<std::pair<std::string, CXCursor>> project_macros_;
  std::map<std::string, std::optional<Value>> evaluated_;
  std::map<std::string, Value> enum_values_;
  std::vector<Expansion> expansions_;
  std::map<std::string, std::pair<unsigned, unsigned>> function_spans_;
  const std::function<c::Type(CXType)> named_ = [this](CXType t) { return named(t); };
  // A function's or file-scope variable's id, as the items read here name them.
  const c::DeclId id_of_ = [this](CXCursor decl) { return function_id(decl); };
};

}  // namespace tarnwick::project
