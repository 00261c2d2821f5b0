#pragma once

#include <clang-c/Index.h>

#include <functional>
#include <string>
#include <vector>

#include "c/param_use.h"
#include "c/types.h"

// libclang's types read into the model: the part every reader of C shares. Only the readers
// (project/inventory.cpp, c/source.cpp) include it, with libclang's headers.
namespace tarnwick::c {

// The text of `s`, which is disposed of.
std::string take(CXString s);

// The cursors directly under `c`, in order.
std::vector<CXCursor> children(CXCursor c);

// The expression `e` without the implicit conversions and parentheses around it.
CXCursor bare(CXCursor e);

// The words of `c`'s extent as the source writes them.
std::vector<std::string> tokens_of(CXTranslationUnit tu, CXCursor c);

// `t` in the model: pointers (to a function through any typedef), arrays, functions, C++
// references (Kind::other) and builtins by their canonical spelling, qualifiers kept; a
// typedef, struct, union or enum as `named` reads it (with its own qualifiers), as each reader
// has its rules for which typedefs it keeps and what a type without a tag is called.
Type read_type(CXType t, const std::function<Type(CXType)>& named);

// Whether the function type `t` takes arguments beyond its parameters: declared with `...`. An
// old-style `int f()` says nothing of its arguments, which is not the same (libclang calls it
// variadic).
bool takes_further_arguments(CXType t);

// How the body of `function`, a definition in `tu`, uses its pointer parameters, and the
// functions it names; `id_of` gives a function's id, `model` a type in the model (c/param_use.h).
BodyUses read_body_uses(CXTranslationUnit tu, CXCursor function,
                        const std::function<std::string(CXCursor)>& id_of,
                        const std::function<Type(CXType)>& model);

}  // namespace tarnwick::c
