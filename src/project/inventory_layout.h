#pragma once

#include <clang-c/Index.h>

#include "project/inventory.h"

// How the inventory reads a record's layout: the numbers clang computes for this platform, with
// packed and aligned attributes, #pragma pack and bit-fields applied, so that the skeleton lays
// the Rust out (and asserts it) as the C is. Only the inventory's reading includes this.
namespace tarnwick::project {

// The size and alignment of the struct or union `decl` (a definition) into `t`.
void read_record_layout(CXCursor decl, TypeDecl& t);

// The bit-field width of `field` and the size and alignment of its type into `f`.
void read_field_layout(CXCursor field, TypeDecl::Field& f);

// The offset in bits, size and alignment of the anonymous struct or union `member` of the
// record `decl` into `f` (the offset stays -1 when the member names no field).
void read_anonymous_layout(CXCursor decl, CXCursor member, TypeDecl::Field& f);

}  // namespace tarnwick::project
