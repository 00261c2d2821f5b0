#include "project/unit_reader.h"

#include "project/inventory_layout.h"

#include <set>

namespace tarnwick::project {

// The name a record or enum declaration goes by: its tag, or the typedef that names it.
std::string UnitReader::tag_name(CXCursor decl) {
  const std::string usr = take(clang_getCursorUSR(decl));
  if (const auto it = anonymous_.find(usr); it != anonymous_.end()) return it->second;
  if (clang_Cursor_isAnonymous(decl)) return {};
  return spelling(decl);
}

bool UnitReader::is_anonymous(CXCursor decl) {
  return clang_Cursor_isAnonymous(decl) || spelling(decl).empty() ||
         spelling(decl).find("(") != std::string::npos;
}

// Whether a typedef only repeats its record's tag (`typedef struct point point;`).
bool UnitReader::repeats_tag(CXCursor typedef_decl) {
  CXType under = clang_getTypedefDeclUnderlyingType(typedef_decl);
  if (under.kind == CXType_Elaborated) under = clang_Type_getNamedType(under);
  if (under.kind != CXType_Record && under.kind != CXType_Enum) return false;
  const CXCursor decl = clang_getTypeDeclaration(under);
  return !is_anonymous(decl) && spelling(decl) == spelling(typedef_decl);
}

// A typedef, struct, union or enum in the model.
c::Type UnitReader::named(CXType t) {
  const bool is_const = clang_isConstQualifiedType(t);
  c::Type m;
  if (t.kind == CXType_Typedef) {
    const CXCursor decl = clang_getTypeDeclaration(t);
    const std::string name = spelling(decl);
    if (c::is_std_typedef(name)) return c::named(name, is_const);
    if (!file_of(decl).empty() && !repeats_tag(decl)) {
      m.kind = c::Type::Kind::typedef_;
      m.name = name;
      m.is_const = is_const;
      return m;
    }
    m = model(clang_getTypedefDeclUnderlyingType(decl));
    m.is_const |= is_const;
    return m;
  }
  const CXCursor decl = clang_getTypeDeclaration(t);
  const CXCursorKind k = clang_getCursorKind(decl);
  m.kind = k == CXCursor_UnionDecl  ? c::Type::Kind::union_
           : k == CXCursor_EnumDecl ? c::Type::Kind::enum_
                                    : c::Type::Kind::struct_;
  m.name = tag_name(decl);
  m.is_const = is_const;
  // A record or enum without a tag goes by its typedef's name alone.
  if (m.name.empty())
    m.name = "<anonymous>";
  else
    m.tagged = !is_anonymous(decl);
  return m;
}

// A typedef naming a record or enum that has no tag of its own.
bool UnitReader::is_anonymous_typedef(CXCursor typedef_decl) {
  CXType under = clang_getTypedefDeclUnderlyingType(typedef_decl);
  if (under.kind == CXType_Elaborated) under = clang_Type_getNamedType(under);
  if (under.kind != CXType_Record && under.kind != CXType_Enum) return false;
  return is_anonymous(clang_getTypeDeclaration(under));
}

// The name of the TypeDecl a type reference names, or empty.
std::string UnitReader::type_name(CXCursor referenced) {
  switch (clang_getCursorKind(referenced)) {
    case CXCursor_TypedefDecl:
      if (repeats_tag(referenced)) {
        CXType under = clang_getTypedefDeclUnderlyingType(referenced);
        if (under.kind == CXType_Elaborated) under = clang_Type_getNamedType(under);
        return tag_name(clang_getTypeDeclaration(under));
      }
      return spelling(referenced);
    case CXCursor_StructDecl:
    case CXCursor_UnionDecl:
    case CXCursor_EnumDecl:
      return tag_name(referenced);
    default:
      return {};
  }
}

// The names of the types `c` and everything in it refer to.
std::vector<std::string> UnitReader::types_in(CXCursor c) {
  std::set<std::string> names;
  visit_all(c, [&](CXCursor k) {
    if (clang_getCursorKind(k) == CXCursor_TypeRef) {
      const std::string name = type_name(clang_getCursorReferenced(k));
      if (!name.empty()) names.insert(name);
    }
  });
  return {names.begin(), names.end()};
}

void UnitReader::record(CXCursor decl, const std::string& name, const fs::path& file,
                        CXCursor shown) {
  TypeDecl t;
  const CXCursorKind k = clang_getCursorKind(decl);
  t.kind = k == CXCursor_UnionDecl  ? TypeDecl::Kind::union_
           : k == CXCursor_EnumDecl ? TypeDecl::Kind::enum_
                                    : TypeDecl::Kind::struct_;
  t.name = name;
  t.origin = origin(shown);
  t.origin.file = file;
  t.c_text = text(shown, file, true);
  if (t.kind == TypeDecl::Kind::enum_) {
    t.aliased = model(clang_getEnumDeclIntegerType(decl));
    c::Type type;
    type.kind = c::Type::Kind::enum_;
    type.name = name;
    type.tagged = !is_anonymous(decl);
    enumerators(decl, type, &t);
  } else {
    std::vector<std::string> nested;
    int anonymous_members = 0;
    visit_children(decl, [&](CXCursor f) {
      const CXCursorKind kind = clang_getCursorKind(f);
      // An anonymous member has no field in libclang's walk: it gets one, of a type of its own.
      if ((kind == CXCursor_StructDecl || kind == CXCursor_UnionDecl) &&
          clang_Cursor_isAnonymousRecordDecl(f)) {
        const std::string field = "anon_" + std::to_string(++anonymous_members);
        const std::string named = name + "_" + field;
        anonymous_[take(clang_getCursorUSR(f))] = named;
        record(f, named, file, f);
        nested.push_back(named);
        t.fields.push_back({field, model(clang_getCursorType(f))});
        t.fields.back().anonymous = true;
        read_anonymous_layout(decl, f, t.fields.back());
        return;
      }
      // A type defined inside a struct is the file's in C: its own TypeDecl.
      if ((kind == CXCursor_StructDecl || kind == CXCursor_UnionDecl ||
           kind == CXCursor_EnumDecl) &&
          clang_isCursorDefinition(f) && !is_anonymous(f)) {
        record(f, spelling(f), file, f);
        nested.push_back(spelling(f));
      }
      if (kind != CXCursor_FieldDecl) return;
      const CXType type = clang_getCursorType(f);
      // A field of a type without a name: the type is named after the two.
      CXType inner = type;
      while (inner.kind == CXType_ConstantArray || inner.kind == CXType_IncompleteArray)
        inner = clang_getArrayElementType(inner);
      if (inner.kind == CXType_Elaborated) inner = clang_Type_getNamedType(inner);
      if (inner.kind == CXType_Record || inner.kind == CXType_Enum) {
        const CXCursor d = clang_getTypeDeclaration(inner);
        const std::string usr = take(clang_getCursorUSR(d));
        if (is_anonymous(d) && clang_isCursorDefinition(d) && !anonymous_.count(usr)) {
          const std::string named = name + "_" + spelling(f);
          anonymous_[usr] = named;
          record(d, named, file, d);
          nested.push_back(named);
        }
      }
      t.fields.push_back({spelling(f), model(type), clang_Cursor_getOffsetOfField(f)});
      read_field_layout(f, t.fields.back());
    });
    t.uses = nested;
    read_record_layout(decl, t);
  }
  for (std::string& used : types_in(decl)) t.uses.push_back(std::move(used));
  std::sort(t.uses.begin(), t.uses.end());
  t.uses.erase(std::unique(t.uses.begin(), t.uses.end()), t.uses.end());
  std::erase(t.uses, name);
  out_.types.push_back(std::move(t));
}

void UnitReader::enumerators(CXCursor decl, const c::Type& c_type, TypeDecl* type) {
  visit_children(decl, [&](CXCursor e) {
    if (clang_getCursorKind(e) != CXCursor_EnumConstantDecl) return;
    const std::string name = spelling(e);
    const long long v = clang_getEnumConstantDeclValue(e);
    if (type) type->enumerators.emplace_back(name, v);
    out_.constants.push_back({name, origin(e), c_type, std::to_string(v)});
  });
}

}  // namespace tarnwick::project
