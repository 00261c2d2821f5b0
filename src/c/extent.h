#pragma once

#include <clang-c/Index.h>

#include <map>
#include <string>
#include <vector>

// How many elements a function's body reaches through each of its pointer parameters, where
// the body says so with constants alone: what the behaviour check passes a buffer that comes
// without a length. Only the readers include it, with libclang's headers.
namespace tarnwick::c {

// Per parameter of the function definition `function`, in order: one more than the highest
// index the body uses it with, when every use of the parameter is an index whose range is read
// from constants (`p[3]`, `p[i + 28]` in `for (i = 0; i < 4; ++i)`, `p[j + 3]` where the same
// loop steps `j += 4`, a macro's constant, a `sizeof`); 0 when it is used any other way (passed
// on, moved, dereferenced) or indexed with anything else.
// Uses that reach a fixed number of the parameter's bytes count too: `memcpy(&v, p, sizeof v)`,
// `*(uint32_t *)p`, `((const unaligned *)p)->u16`, a pointer followed by a `sizeof`
// (`init(state, sizeof(S))`), a pointer passed on where a function read before reaches a fixed
// number of bytes, and a local pointer set to the parameter seen as another type (`const
// uint8_t *b = p;`) and only indexed.
// `reached` holds, by function name, the bytes each parameter of the functions read so far
// reaches (0: none); `function`'s are added to it.
using Reached = std::map<std::string, std::vector<long long>>;
std::vector<long long> fixed_extents(CXTranslationUnit tu, CXCursor function, Reached& reached);

}  // namespace tarnwick::c
