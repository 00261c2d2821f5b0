#include "project/inventory_layout.h"

#include <string>

namespace tarnwick::project {
namespace {

// libclang answers a negative error code where a type has no layout (incomplete, dependent).
long long or_none(long long n) {
  return n < 0 ? -1 : n;
}

// The name of the first named field of `record`, through anonymous members; empty when none.
std::string first_field(CXCursor record) {
  std::string name;
  clang_visitChildren(
      record,
      [](CXCursor c, CXCursor, CXClientData data) {
        std::string& found = *static_cast<std::string*>(data);
        const CXCursorKind kind = clang_getCursorKind(c);
        if (kind == CXCursor_FieldDecl) {
          CXString s = clang_getCursorSpelling(c);
          found = clang_getCString(s);
          clang_disposeString(s);
        } else if ((kind == CXCursor_StructDecl || kind == CXCursor_UnionDecl) &&
                   clang_Cursor_isAnonymousRecordDecl(c)) {
          found = first_field(c);
        }
        return found.empty() ? CXChildVisit_Continue : CXChildVisit_Break;
      },
      &name);
  return name;
}

}  // namespace

void read_anonymous_layout(CXCursor decl, CXCursor member, TypeDecl::Field& f) {
  const CXType type = clang_getCursorType(member);
  f.size = or_none(clang_Type_getSizeOf(type));
  f.align = or_none(clang_Type_getAlignOf(type));
  // Where its first field is in the record, less where that field is in the member.
  const std::string field = first_field(member);
  if (field.empty()) return;
  const long long outer = clang_Type_getOffsetOf(clang_getCursorType(decl), field.c_str());
  const long long inner = clang_Type_getOffsetOf(type, field.c_str());
  if (outer >= 0 && inner >= 0) f.offset = outer - inner;
}

void read_record_layout(CXCursor decl, TypeDecl& t) {
  const CXType type = clang_getCursorType(decl);
  t.size = or_none(clang_Type_getSizeOf(type));
  t.align = or_none(clang_Type_getAlignOf(type));
}

void read_field_layout(CXCursor field, TypeDecl::Field& f) {
  f.bit_width = clang_Cursor_isBitField(field) ? clang_getFieldDeclBitWidth(field) : -1;
  const CXType type = clang_getCursorType(field);
  if (clang_getCanonicalType(type).kind == CXType_IncompleteArray) {
    // A flexible array member takes no room, but aligns as its element.
    f.size = 0;
    f.align = or_none(clang_Type_getAlignOf(clang_getArrayElementType(type)));
    return;
  }
  f.size = or_none(clang_Type_getSizeOf(type));
  f.align = or_none(clang_Type_getAlignOf(type));
}

}  // namespace tarnwick::project
