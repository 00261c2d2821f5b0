#include "project/inventory_layout.h"

namespace tarnwick::project {
namespace {

// libclang answers a negative error code where a type has no layout (incomplete, dependent).
long long or_none(long long n) {
  return n < 0 ? -1 : n;
}

}  // namespace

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
