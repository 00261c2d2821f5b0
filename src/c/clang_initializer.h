#pragma once

#include <clang-c/Index.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "c/initializer.h"

// libclang's reading of initializers and of the writes a body makes to file-scope variables.
// Only the inventory includes it, with libclang's headers.
namespace tarnwick::c {

// The id the inventory gives a function or file-scope variable's declaration.
using DeclId = std::function<std::string(CXCursor decl)>;

// The value `init` (a variable's initializer) gives an object of type `type`, shaped as `type`:
// lists follow C's rules for designators, brace elision and strings filling arrays.
Value read_initializer(CXTranslationUnit tu, CXCursor init, CXType type, const DeclId& id_of);

// The ids of the file-scope variables `function`'s body writes, sorted and unique: assigned to
// (whole or a member or element), incremented or decremented, or whose address (or an array's
// first element) goes anywhere as a pointer to something not const. Reads are not writes.
std::vector<std::string> globals_written(CXTranslationUnit tu, CXCursor function,
                                         const DeclId& id_of);

// The bytes a C character or string literal's body (quotes removed) stands for; none when an
// escape is malformed.
std::optional<std::string> unescaped(std::string_view body);

}  // namespace tarnwick::c
