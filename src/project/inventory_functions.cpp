/*
 * Turns the cursor of one function into a Function and appends it to the reader's output. The
 * signature comes first, then what c::read_body_uses finds about parameters and callbacks, then a
 * walk that gathers the functions, types, globals and enumerators it refers to. Static items are
 * identified by file and name, so a reference and the definition must arrive at the same file for
 * their ids to match.
 */
#include "project/unit_reader.h"

#include <set>

#include "c/clang_initializer.h"

namespace tarnwick::project {

// Prefers the definition's file over that of the declaration: a static function declared in a
// header and defined in a.c is "a.c:name" from either cursor. Without a definition, the
// declaration's file stands in.
std::string UnitReader::function_id(CXCursor decl) {
  const std::string name = spelling(decl);
  if (clang_getCursorLinkage(decl) != CXLinkage_Internal) return name;
  CXCursor def = clang_getCursorDefinition(decl);
  const fs::path file = file_of(clang_Cursor_isNull(def) ? decl : def);
  return file.generic_string() + ":" + name;
}

void UnitReader::function(CXCursor c, const fs::path& file) {
  Function f;
  f.name = spelling(c);
  f.is_static = clang_getCursorLinkage(c) == CXLinkage_Internal;
  f.id = f.is_static ? file.generic_string() + ":" + f.name : f.name;
  f.origin = origin(c);
  f.result = model(clang_getCursorResultType(c));
  const int n = clang_Cursor_getNumArguments(c);
  const CXType type = clang_getCursorType(c);
  // The function's type lists no arguments for an old-style definition such as `int f(a) int a;`,
  // so the parameter's own type is the fallback.
  for (int i = 0; i < n; ++i) {
    const CXCursor p = clang_Cursor_getArgument(c, i);
    // A parameter declared as an array is a pointer to its first element.
    CXType t = i < clang_getNumArgTypes(type) ? clang_getArgType(type, static_cast<unsigned>(i))
                                              : clang_getCursorType(p);
    if (t.kind == CXType_Invalid) t = clang_getCursorType(p);
    const bool array = t.kind == CXType_ConstantArray || t.kind == CXType_IncompleteArray ||
                       t.kind == CXType_VariableArray;
    // Only the outer dimension goes: `int m[2][3]` becomes a pointer to an array of 3 ints.
    f.params.push_back(
        {spelling(p), array ? c::pointer_to(model(clang_getArrayElementType(t))) : model(t), {}});
  }
  f.variadic = c::takes_further_arguments(clang_getCursorType(c));
  c::BodyUses uses = c::read_body_uses(
      tu_, c, [&](CXCursor d) { return function_id(d); }, [&](CXType t) { return model(t); });
  for (size_t i = 0; i < f.params.size() && i < uses.params.size(); ++i)
    f.params[i].use = std::move(uses.params[i]);
  out_.callbacks.insert(out_.callbacks.end(), uses.callbacks.begin(), uses.callbacks.end());
  out_.same_arguments.insert(out_.same_arguments.end(), uses.same_arguments.begin(),
                             uses.same_arguments.end());
  out_.callback_types.insert(out_.callback_types.end(), uses.callback_types.begin(),
                             uses.callback_types.end());
  f.c_text = text(c, file, true);
  std::set<std::string> callees, types, globals, constants;
  // A called function and one passed as a pointer are both a DeclRefExpr, so both end up in
  // callees. The sets give the sorted, unique lists that Function promises.
  visit_all(c, [&](CXCursor k) {
    const CXCursorKind kind = clang_getCursorKind(k);
    if (kind == CXCursor_TypeRef) {
      const std::string name = type_name(clang_getCursorReferenced(k));
      if (!name.empty()) types.insert(name);
      return;
    }
    if (kind != CXCursor_DeclRefExpr) return;
    const CXCursor r = clang_getCursorReferenced(k);
    switch (clang_getCursorKind(r)) {
      case CXCursor_FunctionDecl:
        callees.insert(function_id(r));
        break;
      case CXCursor_VarDecl:
        // A local variable, static or not, has its function as parent and is left out.
        if (clang_getCursorKind(clang_getCursorSemanticParent(r)) == CXCursor_TranslationUnit) {
          const std::string name = spelling(r);
          if (clang_getCursorLinkage(r) == CXLinkage_Internal) {
            CXCursor def = clang_getCursorDefinition(r);
            globals.insert(file_of(clang_Cursor_isNull(def) ? r : def).generic_string() + ":" +
                           name);
          } else {
            globals.insert(name);
          }
        }
        break;
      case CXCursor_EnumConstantDecl:
        constants.insert(spelling(r));
        break;
      default:
        break;
    }
  });
  f.callees.assign(callees.begin(), callees.end());
  f.types_used.assign(types.begin(), types.end());
  f.globals_used.assign(globals.begin(), globals.end());
  f.constants_used.assign(constants.begin(), constants.end());
  f.globals_written = c::globals_written(tu_, c, id_of_);
  // Reads f.id, so it has to come before f is moved from.
  function_spans_[f.id] = extent(c);
  out_.functions.push_back(std::move(f));
}

}  // namespace tarnwick::project
