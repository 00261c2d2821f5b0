#include "project/inventory.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "c/clang_initializer.h"
#include "c/clang_types.h"
#include "project/file_reading.h"
#include "project/same_names.h"
#include "project/unit_reader.h"

namespace tarnwick::project {
namespace {

bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A file's name as the user is shown it: relative to the root when under it, as UTF-8.
std::string shown(const std::string& name, const fs::path& root) {
  fs::path path = fs::path(name).lexically_normal();
  if (inside(path, root)) path = path.lexically_relative(root);
  return to_utf8_lossy(path.generic_string());
}

// ---- Constant expressions of object-like macros -------------------------------------------

}  // namespace

FileItems UnitReader::read() {
  clang_visitChildren(clang_getTranslationUnitCursor(tu_), &UnitReader::visit_top, this);
  flush_anonymous_enums();
  // Macros are worked out once all are known: one may name another defined after it.
  for (const auto& [name, cursor] : project_macros_) macro(cursor, name);
  // Which macros each function's body expands: object-like ones are among its constants.
  std::set<std::string> function_like;
  for (const Macro& m : out_.macros) function_like.insert(m.name);
  for (Function& f : out_.functions) {
    const auto spans = function_spans_.find(f.id);
    if (spans == function_spans_.end()) continue;
    std::set<std::string> used(f.constants_used.begin(), f.constants_used.end()), macros;
    for (const Expansion& e : expansions_)
      if (e.file == f.origin.file && e.offset >= spans->second.first &&
          e.offset < spans->second.second)
        (function_like.count(e.name) ? macros : used).insert(e.name);
    f.constants_used.assign(used.begin(), used.end());
    f.macros_used.assign(macros.begin(), macros.end());
  }
  return std::move(out_);
}

CXChildVisitResult UnitReader::visit_top(CXCursor c, CXCursor, CXClientData data) {
  static_cast<UnitReader*>(data)->top(c);
  return CXChildVisit_Continue;
}

// The file of `c`, relative to the root; empty when outside it (the system's headers).
fs::path UnitReader::file_of(CXCursor c, unsigned* line, unsigned* offset) {
  CXFile file = nullptr;
  unsigned l = 0, col = 0, off = 0;
  clang_getExpansionLocation(clang_getCursorLocation(c), &file, &l, &col, &off);
  if (line) *line = l;
  if (offset) *offset = off;
  return relative(file);
}

fs::path UnitReader::relative(CXFile file) {
  if (!file) return {};
  std::string name = take(clang_getFileName(file));
  const auto known = files_.find(name);
  if (known != files_.end()) return known->second;
  fs::path path = fs::path(name);
  if (path.is_relative()) path = fs::current_path() / path;
  path = path.lexically_normal();
  fs::path rel = inside(path, root_) ? path.lexically_relative(root_) : fs::path();
  files_[name] = rel;
  return rel;
}

// The source text of the file `rel`, read once.
const std::string& UnitReader::text_of(const fs::path& rel) {
  auto it = texts_.find(rel);
  if (it != texts_.end()) return it->second;
  std::ifstream in(root_ / rel, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return texts_[rel] = s.str();
}

std::pair<unsigned, unsigned> UnitReader::extent(CXCursor c) {
  const CXSourceRange r = clang_getCursorExtent(c);
  unsigned begin = 0, end = 0;
  clang_getExpansionLocation(clang_getRangeStart(r), nullptr, nullptr, nullptr, &begin);
  clang_getExpansionLocation(clang_getRangeEnd(r), nullptr, nullptr, nullptr, &end);
  return {begin, end};
}

// The text of `c` as written, as UTF-8; with the comments right before it when `comments`.
std::string UnitReader::text(CXCursor c, const fs::path& file, bool comments) {
  const std::string& all = text_of(file);
  auto [begin, end] = extent(c);
  if (end > all.size() || begin > end) return {};
  // A declaration ends with its semicolon.
  if (end < all.size() && all[end] == ';') ++end;
  if (comments) begin = comments_before(all, begin);
  return to_utf8_lossy(std::string_view(all).substr(begin, end - begin));
}

// Where the comments right before `at` start (only blanks between them and `at`).
unsigned UnitReader::comments_before(const std::string& all, unsigned at) {
  unsigned begin = at;
  for (;;) {
    unsigned i = begin;
    while (i > 0 &&
           (all[i - 1] == ' ' || all[i - 1] == '\t' || all[i - 1] == '\n' || all[i - 1] == '\r'))
      --i;
    if (i >= 2 && all[i - 1] == '/' && all[i - 2] == '*') {
      const size_t open = all.rfind("/*", i - 2);
      if (open == std::string::npos) return begin;
      begin = static_cast<unsigned>(open);
      continue;
    }
    // A line comment: the line's first non-blank characters are "//".
    const size_t line_start = i == 0 ? 0 : all.rfind('\n', i - 1) + 1;
    size_t first = line_start;
    while (first < i && (all[first] == ' ' || all[first] == '\t')) ++first;
    if (i > 0 && first + 1 < i && all.compare(first, 2, "//") == 0) {
      begin = static_cast<unsigned>(first);
      continue;
    }
    return begin;
  }
}

Origin UnitReader::origin(CXCursor c) {
  unsigned line = 0;
  fs::path file = file_of(c, &line);
  return {file, static_cast<int>(line)};
}

void UnitReader::top(CXCursor c) {
  const CXCursorKind kind = clang_getCursorKind(c);
  if (kind == CXCursor_MacroExpansion) return expansion(c);
  if (kind == CXCursor_MacroDefinition) return macro_definition(c);
  // An enum's values are constants even where the enum is the system's (for macros).
  if (kind == CXCursor_EnumDecl) enum_values(c);
  // Declarations that define nothing (a header's prototypes) are passed over first: there
  // are many.
  if (kind == CXCursor_FunctionDecl && !clang_isCursorDefinition(c)) return flush_anonymous_enums();
  const fs::path file = file_of(c);
  if (file.empty()) return;
  switch (kind) {
    case CXCursor_StructDecl:
    case CXCursor_UnionDecl:
    case CXCursor_EnumDecl:
      return tag_declaration(c, file);
    case CXCursor_TypedefDecl:
      return typedef_declaration(c, file);
    case CXCursor_VarDecl:
      flush_anonymous_enums();
      return global(c, file);
    case CXCursor_FunctionDecl:
      flush_anonymous_enums();
      if (clang_isCursorDefinition(c)) function(c, file);
      return;
    default:
      flush_anonymous_enums();
      return;
  }
}

void UnitReader::expansion(CXCursor c) {
  unsigned offset = 0;
  fs::path file = file_of(c, nullptr, &offset);
  if (!file.empty()) expansions_.push_back({std::move(file), offset, spelling(c)});
}

void UnitReader::macro_definition(CXCursor c) {
  if (clang_Cursor_isMacroBuiltin(c)) return;
  if (clang_Cursor_isMacroFunctionLike(c)) return function_like_macro(c);
  const std::string name = spelling(c);
  macros_[name] = c;
  if (!file_of(c).empty()) project_macros_.emplace_back(name, c);
}

void UnitReader::enum_values(CXCursor c) {
  visit_children(c, [&](CXCursor e) {
    if (clang_getCursorKind(e) == CXCursor_EnumConstantDecl) {
      Value v;
      v.i = clang_getEnumConstantDeclValue(e);
      enum_values_[spelling(e)] = v;
    }
  });
}

void UnitReader::tag_declaration(CXCursor c, const fs::path& file) {
  if (!clang_isCursorDefinition(c)) return;
  if (is_anonymous(c)) {
    // Named by a typedef (handled there) or an enum of constants only.
    if (clang_getCursorKind(c) == CXCursor_EnumDecl) pending_anonymous_enums_.push_back(c);
    return;
  }
  record(c, spelling(c), file, c);
}

void UnitReader::typedef_declaration(CXCursor c, const fs::path& file) {
  CXType under = clang_getTypedefDeclUnderlyingType(c);
  if (under.kind == CXType_Elaborated) under = clang_Type_getNamedType(under);
  const std::string name = spelling(c);
  if (under.kind == CXType_Record || under.kind == CXType_Enum) {
    const CXCursor decl = clang_getTypeDeclaration(under);
    if (is_anonymous(decl)) {
      anonymous_[take(clang_getCursorUSR(decl))] = name;
      std::erase_if(pending_anonymous_enums_,
                    [&](CXCursor e) { return clang_equalCursors(e, decl); });
      if (clang_isCursorDefinition(decl)) record(decl, name, file, c);
      return;
    }
    if (spelling(decl) == name) return;
  }
  TypeDecl t;
  t.kind = TypeDecl::Kind::typedef_;
  t.name = name;
  t.origin = origin(c);
  t.c_text = text(c, file, true);
  t.aliased = model(clang_getTypedefDeclUnderlyingType(c));
  t.uses = types_in(c);
  std::erase(t.uses, name);
  out_.types.push_back(std::move(t));
}

void UnitReader::global(CXCursor c, const fs::path& file) {
  // `int n;` is a (tentative) definition too; `extern int n;` is none.
  if (!clang_isCursorDefinition(c) && clang_Cursor_getStorageClass(c) == CX_SC_Extern) return;
  Global g;
  g.name = spelling(c);
  g.is_static = clang_Cursor_getStorageClass(c) == CX_SC_Static;
  g.id = g.is_static ? file.generic_string() + ":" + g.name : g.name;
  g.origin = origin(c);
  g.c_text = text(c, file, true);
  const CXType type = clang_getCursorType(c);
  g.type = model(type);
  g.is_const = clang_isConstQualifiedType(type);
  const CXCursor init = clang_Cursor_getVarDeclInitializer(c);
  if (!clang_Cursor_isNull(init)) {
    g.initializer = text(init, file, false);
    g.value = c::read_initializer(tu_, init, type, id_of_);
  }
  if (g.initializer.ends_with(";")) g.initializer.pop_back();
  g.uses = types_in(c);
  // A function an initializer names (a registration table's handler) is a callback.
  visit_all(c, [&](CXCursor k) {
    const CXCursor r = clang_getCursorReferenced(k);
    if (clang_getCursorKind(k) == CXCursor_DeclRefExpr &&
        clang_getCursorKind(r) == CXCursor_FunctionDecl) {
      out_.callbacks.push_back(function_id(r));
      out_.callback_types.push_back({function_id(r), model(clang_getCursorType(r))});
    }
  });
  out_.globals.push_back(std::move(g));
}

// Enums without a name that no typedef took: their values are constants of type int.
void UnitReader::flush_anonymous_enums() {
  for (CXCursor e : pending_anonymous_enums_) enumerators(e, c::named("int"), nullptr);
  pending_anonymous_enums_.clear();
}

namespace {

// Clang's first error in `tu`, as "file:line: message"; empty when there is none.
std::string first_error(CXTranslationUnit tu, const fs::path& root) {
  const unsigned n = clang_getNumDiagnostics(tu);
  for (unsigned i = 0; i < n; ++i) {
    CXDiagnostic d = clang_getDiagnostic(tu, i);
    const CXDiagnosticSeverity severity = clang_getDiagnosticSeverity(d);
    if (severity < CXDiagnostic_Error) {
      clang_disposeDiagnostic(d);
      continue;
    }
    CXFile file = nullptr;
    unsigned line = 0;
    clang_getExpansionLocation(clang_getDiagnosticLocation(d), &file, &line, nullptr, nullptr);
    std::string where;
    if (file)
      where = shown(take(clang_getFileName(file)), root) + ":" + std::to_string(line) + ": ";
    std::string message = where + to_utf8_lossy(take(clang_getDiagnosticSpelling(d)));
    clang_disposeDiagnostic(d);
    return message;
  }
  return {};
}

// Where any source's includes may come from: the system's folders.
const char* const SYSTEM_INCLUDE_FOLDERS[] = {"/usr/include", "/usr/local/include", "/usr/lib"};

// The folders `source`'s includes may come from, as their real paths: the root, the source's
// own include folders and the system's.
std::vector<fs::path> allowed_folders(const ProjectSources& sources, const SourceFile& source) {
  std::vector<fs::path> folders = include_folders(source);
  folders.push_back(sources.root);
  for (const char* folder : SYSTEM_INCLUDE_FOLDERS) folders.emplace_back(folder);
  std::vector<fs::path> real;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    fs::path r = fs::canonical(folder, ec);
    if (!ec) real.push_back(std::move(r));
  }
  return real;
}

// Why `tu` must not be read: the first file it read that is not a regular file, or lies
// outside `allowed`; empty when there is none.
std::string refused_inclusion(CXTranslationUnit tu, const fs::path& root,
                              const std::vector<fs::path>& allowed) {
  struct Check {
    const fs::path& root;
    const std::vector<fs::path>& allowed;
    std::string reason;
  } check{root, allowed, {}};
  clang_getInclusions(
      tu,
      [](CXFile file, CXSourceLocation*, unsigned, CXClientData data) {
        Check& c = *static_cast<Check*>(data);
        if (!c.reason.empty()) return;
        const std::string name = take(clang_getFileName(file));
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
          c.reason = "includes " + shown(name, c.root) + ", which is not a regular file";
          return;
        }
        std::error_code ec;
        const fs::path real = fs::canonical(name, ec);
        if (ec || std::none_of(c.allowed.begin(), c.allowed.end(),
                               [&](const fs::path& folder) { return inside(real, folder); }))
          c.reason = "includes " + shown(name, c.root) +
                     ", which is outside the project and the system's include folders";
      },
      &check);
  return check.reason;
}

// `types` with every type after the types it uses (pointers included, so a cycle keeps its
// first-met order).
std::vector<TypeDecl> in_dependency_order(std::vector<TypeDecl> types) {
  std::map<std::string, std::vector<size_t>> by_name;
  for (size_t i = 0; i < types.size(); ++i) by_name[types[i].name].push_back(i);
  std::vector<int> state(types.size(), 0);  // 0 new, 1 on the way, 2 placed
  std::vector<TypeDecl> ordered;
  std::function<void(size_t)> place = [&](size_t i) {
    if (state[i]) return;
    state[i] = 1;
    for (const std::string& used : types[i].uses)
      if (const auto it = by_name.find(used); it != by_name.end())
        for (size_t j : it->second) place(j);
    state[i] = 2;
    ordered.push_back(types[i]);
  };
  for (size_t i = 0; i < types.size(); ++i) place(i);
  return ordered;
}

}  // namespace

FileReader::FileReader() : index_(clang_createIndex(0, 0)) {}

FileReader::~FileReader() {
  clang_disposeIndex(index_);
}

FileItems FileReader::read(const ProjectSources& sources, const SourceFile& source) {
  FileItems items;
  const fs::path full = sources.root / source.path;
  std::vector<std::string> args = {"-x", "c"};
  bool has_std = false;
  for (const std::string& a : source.args) {
    args.push_back(a);
    has_std |= a.starts_with("-std=");
  }
  if (!has_std) args.push_back("-std=gnu17");
  args.push_back("-ferror-limit=1");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  CXTranslationUnit tu = nullptr;
  const CXErrorCode code = clang_parseTranslationUnit2(
      index_, full.c_str(), argv.data(), static_cast<int>(argv.size()), nullptr, 0,
      CXTranslationUnit_DetailedPreprocessingRecord | CXTranslationUnit_KeepGoing, &tu);
  if (code != CXError_Success || !tu) {
    std::error_code ec;
    items.error = fs::exists(full, ec) ? "clang could not read it" : "no such file";
    return items;
  }
  // A file it may not read is named before any error, which could quote from it.
  items.error = refused_inclusion(tu, sources.root, allowed_folders(sources, source));
  if (items.error.empty()) items.error = first_error(tu, sources.root);
  if (items.error.empty()) items = UnitReader(sources.root, tu).read();
  clang_disposeTranslationUnit(tu);
  return items;
}

Inventory read_inventory(const ProjectSources& sources, int jobs, const ReadLimits& limits) {
  std::vector<size_t> c_files;  // by their index in sources.files
  for (size_t i = 0; i < sources.files.size(); ++i)
    if (sources.files[i].language == "c") c_files.push_back(i);
  const size_t at_once = std::min<size_t>(
      jobs > 0 ? static_cast<size_t>(jobs) : std::max(1u, std::thread::hardware_concurrency()),
      c_files.size());
  std::vector<FileItems> read = read_in_processes(sources, c_files, at_once, limits);

  Inventory inventory;
  std::set<std::pair<fs::path, std::string>> types_seen, constants_seen, macros_seen,
      definitions_seen, typedefs_seen;
  std::set<std::string> globals_seen, functions_seen;
  for (size_t i = 0; i < c_files.size(); ++i) {
    FileItems& items = read[i];
    inventory.files.push_back({sources.files[c_files[i]].path, items.error});
    for (TypeDecl& t : items.types) {
      // A typedef that several headers repeat word for word is one type, the first one read.
      const bool repeated = t.kind == TypeDecl::Kind::typedef_ &&
                            !typedefs_seen.insert({t.name, c::spelling(t.aliased)}).second;
      if (types_seen.insert({t.origin.file, t.name}).second && !repeated)
        inventory.types.push_back(std::move(t));
    }
    for (Constant& k : items.constants)
      if (constants_seen.insert({k.origin.file, k.name}).second)
        inventory.constants.push_back(std::move(k));
    for (Global& g : items.globals)
      if (globals_seen.insert(g.id).second) inventory.globals.push_back(std::move(g));
    for (Function& f : items.functions)
      if (definitions_seen.insert({f.origin.file, f.id}).second)
        inventory.functions.push_back(std::move(f));
    for (Macro& m : items.macros)
      if (macros_seen.insert({m.origin.file, m.name}).second)
        inventory.macros.push_back(std::move(m));
    inventory.callbacks.insert(inventory.callbacks.end(), items.callbacks.begin(),
                               items.callbacks.end());
    for (c::SameArgument& s : items.same_arguments) inventory.same_arguments.push_back(std::move(s));
    inventory.callback_types.insert(items.callback_types.begin(), items.callback_types.end());
  }
  std::sort(inventory.callbacks.begin(), inventory.callbacks.end());
  inventory.callbacks.erase(std::unique(inventory.callbacks.begin(), inventory.callbacks.end()),
                            inventory.callbacks.end());
  keep_same_named_apart(inventory.functions);
  for (const Function& f : inventory.functions) functions_seen.insert(f.id);
  // Only what the project defines counts among what an item uses.
  std::set<std::string> type_names, constant_names, macro_names;
  for (const TypeDecl& t : inventory.types) type_names.insert(t.name);
  for (const Constant& k : inventory.constants) constant_names.insert(k.name);
  for (const Macro& m : inventory.macros) macro_names.insert(m.name);
  const auto keep = [](std::vector<std::string>& v, const std::set<std::string>& known) {
    std::erase_if(v, [&](const std::string& s) { return !known.count(s); });
  };
  for (TypeDecl& t : inventory.types) keep(t.uses, type_names);
  for (Global& g : inventory.globals) keep(g.uses, type_names);
  for (Function& f : inventory.functions) {
    keep(f.callees, functions_seen);
    keep(f.types_used, type_names);
    keep(f.globals_used, globals_seen);
    keep(f.constants_used, constant_names);
    keep(f.macros_used, macro_names);
  }
  inventory.types = in_dependency_order(std::move(inventory.types));
  // Functions in file and line order; a header's among the files by its path.
  std::map<fs::path, size_t> file_rank;
  for (size_t i = 0; i < c_files.size(); ++i) file_rank[sources.files[c_files[i]].path] = i;
  std::stable_sort(
      inventory.functions.begin(), inventory.functions.end(),
      [&](const Function& a, const Function& b) {
        const auto ra = file_rank.count(a.origin.file) ? file_rank[a.origin.file] : SIZE_MAX;
        const auto rb = file_rank.count(b.origin.file) ? file_rank[b.origin.file] : SIZE_MAX;
        if (ra != rb) return ra < rb;
        if (a.origin.file != b.origin.file) return a.origin.file < b.origin.file;
        return a.origin.line < b.origin.line;
      });
  return inventory;
}

}  // namespace tarnwick::project
