#pragma once

#include <string>
#include <utility>
#include <vector>

#include "c/types.h"

// How a C function's body uses each of its pointer parameters, as libclang's AST of the body
// shows it: what the skeleton needs to give each parameter a Rust role (project/skeleton.h).
// Read in the inventory's reading process (c/clang_types.h: read_body_uses) and carried as
// bytes (c/codec.h).
namespace tarnwick::c {

// One call that hands a parameter on: to `callee` (a function's id as the inventory gives it,
// or its name when it is outside the project; empty for a function pointer) as argument `arg`
// (from 0).
struct PassedOn {
  std::string callee;
  int arg = 0;
  bool to_const = false;  // the callee's declared parameter points to const data
  // Per argument of that call: the caller's parameter it starts from (>= 0), OWN_MEMORY when
  // it is memory of the caller's own (`&state`, a local array, a local pointer from malloc()
  // that the caller frees), -1 else.
  std::vector<int> args;
  // Per argument: the caller's pointer-to-pointer parameter it is (`next`, `next + 1`, a local
  // that starts from it), which hands what the callee stores there on to the caller's caller;
  // -1 else.
  std::vector<int> out_params;
  // Per argument: the caller's pointer parameter whose own address it is (`&ptr`), which takes
  // what the callee stores there as its new value; -1 else.
  std::vector<int> addresses;
  // A call through a function pointer: the pointer's type as the body names it (`scanner_fn`, a
  // typedef, or a pointer to a function); a builtin `void` for a named function.
  Type function;
};
inline constexpr int OWN_MEMORY = -2;

// The uses of one parameter, a pointer to data. Through local pointers that start from it
// (`char *q = p + 1;`) as well as by its own name. Empty for any other parameter.
struct PointerUse {
  bool pointer = false;  // a pointer to data: the rest means something
  // An element is assigned or incremented (`*p = 0`, `p[i]++`, `p->n = 1`), or an array in it
  // goes where it may be written (`strcpy(p->name, s)`).
  bool written = false;
  bool many = false;  // more than one element: `p[i]`, `p + 1`, `p++`, `p - q`
  // The parameter below which every index stays (`for (i = 0; i < n; i++) p[i]`, `p[n - 1]`,
  // `p + n`, `while (n--) *p++`); -1: none, or not every index.
  int bound = -1;
  long long extent = 0;       // 1 + the largest index a constant gives or bounds (`p[3]`: 4)
  bool null_checked = false;  // compared with NULL or tested: `p == NULL`, `if (!p)`, `p ? :`
  bool freed = false;         // handed to free() or realloc()
  // The function returns it or a pointer into it, or gives it back (`given_back`).
  bool returned = false;
  // Where it is kept beyond the call: "`s->buf`", "the global `g`"; empty when nowhere.
  std::string stored;
  // Converted to a pointer to another type: "unsigned char *"; `bytes` when to char's kind,
  // or a pointer to char's kind read as another type (`*(const uint32_t *)b`), which is `many`
  // and no `cast`.
  std::string cast;
  bool bytes = false;
  // The first call it goes to whose use of it is not known: "`fwrite`", "a function pointer".
  std::string unknown;
  std::vector<int> compared_with;   // parameters it is compared with: they may overlap
  std::vector<PassedOn> passed_on;  // calls of named functions that take it, in order
  // The pointer type of the first conversion `cast` names, as the model reads it
  // (`(const struct hdr *)p`: a pointer to `struct hdr`); a builtin `void` when none.
  Type cast_type;
  bool casts_differ = false;  // converted to two types that differ but for qualifiers
  // The parameter whose memory `stored` is in (`s->buf = p`: s's); -1 when none is.
  int stored_in = -1;
  // The pointer-to-pointer parameters it is stored through (`*next = p`, `next[0] = p`), sorted:
  // given back to the caller as a raw pointer, not kept (a struct's field, `s->buf = p`, is).
  std::vector<int> given_back;
};

// Notes that `use` is given back through pointer-to-pointer parameter `out` (and so returned).
void give_back(PointerUse& use, int out);

// A call that passes one thing (the same variable, maybe moved) as two pointer arguments.
struct SameArgument {
  std::string callee;  // as PassedOn::callee
  int first = 0, second = 0;
};

struct BodyUses {
  std::vector<PointerUse> params;  // one per parameter
  // Functions it names other than by calling them (passed or stored as callbacks), by id.
  std::vector<std::string> callbacks;
  std::vector<SameArgument> same_arguments;
  // Each of `callbacks` with its type as a value (a function type), by id.
  std::vector<std::pair<std::string, Type>> callback_types;
};

// The library functions whose use of a pointer argument is known: (written, many) for
// argument `arg` of `name`; none when `name` is not one of them. free and realloc free it.
struct LibraryUse {
  bool written = false, many = false, frees = false;
};
const LibraryUse* library_use(const std::string& name, int arg);

// The argument that counts the bytes library function `name` uses of pointer argument `arg`
// (memcpy's third for its first and second); -1 when it has none.
int library_length(const std::string& name, int arg);

}  // namespace tarnwick::c
