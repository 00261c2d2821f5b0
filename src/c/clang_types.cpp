/*
 * Copies libclang's C results into owned strings and vectors, and turns its types into the model's
 * `Type`. read_type recurses from the outside in: a pointer, array or function reads its parts
 * with the same `named` callback, and a typedef, struct or enum ends the descent by going to that
 * callback. Kinds without a case of their own go by canonical spelling and size.
 */
#include "c/clang_types.h"

namespace tarnwick::c {

std::string take(CXString s) {
  const char* c = clang_getCString(s);
  // The copy has to come before the disposal, which ends the life of `c`; a null text becomes an
  // empty string.
  std::string text = c ? c : "";
  clang_disposeString(s);
  return text;
}

std::vector<CXCursor> children(CXCursor c) {
  std::vector<CXCursor> out;
  clang_visitChildren(
      c,
      [](CXCursor k, CXCursor, CXClientData data) {
        static_cast<std::vector<CXCursor>*>(data)->push_back(k);
        // Continue moves on to the next sibling without descending, so grandchildren stay out.
        return CXChildVisit_Continue;
      },
      &out);
  return out;
}

CXCursor bare(CXCursor e) {
  while (clang_getCursorKind(e) == CXCursor_UnexposedExpr ||
         clang_getCursorKind(e) == CXCursor_ParenExpr) {
    const std::vector<CXCursor> inner = children(e);
    // A wrapper without exactly one child is kept as the result, since there is no single
    // expression to step into.
    if (inner.size() != 1) break;
    e = inner.front();
  }
  return e;
}

std::vector<std::string> tokens_of(CXTranslationUnit tu, CXCursor c) {
  CXToken* tokens = nullptr;
  unsigned count = 0;
  clang_tokenize(tu, clang_getCursorExtent(c), &tokens, &count);
  std::vector<std::string> out;
  for (unsigned i = 0; i < count; ++i) out.push_back(take(clang_getTokenSpelling(tu, tokens[i])));
  clang_disposeTokens(tu, tokens, count);
  return out;
}

Type read_type(CXType t, const std::function<Type(CXType)>& named) {
  const bool is_const = clang_isConstQualifiedType(t);
  Type m;
  switch (t.kind) {
    case CXType_Elaborated:
      m = read_type(clang_Type_getNamedType(t), named);
      // The const may sit on the outer spelling or on the type it names; either one counts.
      m.is_const |= is_const;
      return m;
    case CXType_Typedef:
    case CXType_Record:
    case CXType_Enum:
      return named(t);
    case CXType_Pointer: {
      CXType pointee = clang_getPointeeType(t);
      CXType function = pointee;
      // Typedefs are looked through only to find a function: with `typedef int cb(int)`, `cb *` is
      // read as a pointer to the function itself, while a pointer to an integer typedef still
      // hands the typedef to `named`.
      while (function.kind == CXType_Elaborated || function.kind == CXType_Typedef)
        function = function.kind == CXType_Elaborated
                       ? clang_Type_getNamedType(function)
                       : clang_getTypedefDeclUnderlyingType(clang_getTypeDeclaration(function));
      const bool to_function =
          function.kind == CXType_FunctionProto || function.kind == CXType_FunctionNoProto;
      return pointer_to(read_type(to_function ? function : pointee, named), is_const);
    }
    case CXType_FunctionProto:
    case CXType_FunctionNoProto: {
      m.kind = Type::Kind::function;
      // inner[0] is the result and the parameters follow from inner[1].
      m.inner.push_back(read_type(clang_getResultType(t), named));
      const int n = clang_getNumArgTypes(t);
      for (int i = 0; i < n; ++i) m.inner.push_back(read_type(clang_getArgType(t, i), named));
      m.variadic = takes_further_arguments(t);
      return m;
    }
    case CXType_ConstantArray:
    case CXType_IncompleteArray:
    case CXType_VariableArray:
      m.kind = Type::Kind::array;
      m.inner.push_back(read_type(clang_getArrayElementType(t), named));
      if (t.kind == CXType_ConstantArray) m.extent = clang_getArraySize(t);
      return m;
    case CXType_LValueReference:
    case CXType_RValueReference:
      m.kind = Type::Kind::other;
      m.name = take(clang_getTypeSpelling(t));
      return m;
    default: {
      std::string s = take(clang_getTypeSpelling(clang_getCanonicalType(t)));
      // The const was noted at the top, so dropping it from the text loses nothing: "const
      // volatile int" becomes "int".
      for (const std::string q : {"const ", "volatile ", "restrict "})
        while (s.starts_with(q)) s.erase(0, q.size());
      // libclang reports a type it cannot size with a negative number, which becomes 0 bits; a
      // 4-byte int gives 32.
      const long long size = clang_Type_getSizeOf(t);
      return c::named(s, is_const, size > 0 ? static_cast<int>(size * 8) : 0);
    }
  }
}

bool takes_further_arguments(CXType t) {
  return t.kind == CXType_FunctionProto && clang_isFunctionTypeVariadic(t);
}

}  // namespace tarnwick::c
