#pragma once

#include <map>
#include <string>

// A small project with two APIs, for the tests and the benchmark of the project's API check.
namespace tarnwick::testing {

// A hash whose setup and steps are in one file and its finish in another, beside a plain
// function of a third: each function its own unit. Alone, a step has no setup; the project's
// check runs them as one sequence across the files, and its verdict goes on each of them.
inline const std::map<std::string, std::string> HASH_PROJECT = {
    {"hash.h",
     "#ifndef HASH_H\n#define HASH_H\n#include <stddef.h>\n#include <stdint.h>\n"
     "typedef struct { uint32_t h; uint8_t block[4]; uint32_t used; } HASH_CTX;\n"
     "void hash_init(HASH_CTX *c);\n"
     "void hash_update(HASH_CTX *c, const uint8_t *data, size_t n);\n"
     "uint32_t hash_final(HASH_CTX *c);\n#endif\n"},
    {"hash.c",
     "#include \"hash.h\"\nvoid hash_init(HASH_CTX *c) { c->h = 2166136261u; c->used = 0;\n"
     "  for (int i = 0; i < 4; i++) c->block[i] = 0; }\n"
     "void hash_update(HASH_CTX *c, const uint8_t *data, size_t n) {\n"
     "  for (size_t i = 0; i < n; i++) { c->block[c->used++] = data[i];\n"
     "    if (c->used == 4) { for (int k = 0; k < 4; k++) c->h = (c->h ^ c->block[k]) * "
     "16777619u;\n      c->used = 0; } } }\n"},
    {"hash_end.c",
     "#include \"hash.h\"\nuint32_t hash_final(HASH_CTX *c) {\n"
     "  for (uint32_t k = 0; k < c->used; k++) c->h = (c->h ^ c->block[k]) * 16777619u;\n"
     "  return c->h ^ c->used; }\n"},
    {"plain.c", "int triple(int x) { return x > 1000 || x < -1000 ? 0 : 3 * x; }\n"},
    // A handle made and freed in one file and pushed to in another; the skeleton declares the
    // maker's result a raw pointer.
    {"stack.h",
     "#ifndef STACK_H\n#define STACK_H\ntypedef struct stack { int items[4]; int n; } stack;\n"
     "stack *stack_create(void);\nint stack_push(stack *s, int v);\n"
     "void stack_destroy(stack *s);\n#endif\n"},
    {"stack.c",
     "#include <stdlib.h>\n#include \"stack.h\"\n"
     "stack *stack_create(void) { return calloc(1, sizeof(stack)); }\n"
     "void stack_destroy(stack *s) { free(s); }\n"},
    {"stack_push.c",
     "#include \"stack.h\"\nint stack_push(stack *s, int v) {\n"
     "  if (v > 1000 || v < -1000) return -2;\n  if (s->n == 4) return -1;\n"
     "  s->items[s->n++] = v;\n  int t = 0;\n  for (int k = 0; k < s->n; k++) t += s->items[k];\n"
     "  return t; }\n"},
};
// The hash's finish reads `final_bound` bytes of the last block; the stack holds `capacity`.
inline std::map<std::string, std::string> hash_bodies(const std::string& final_bound,
                                                      const std::string& capacity = "4") {
  return {
      {"stack_create", "Box::into_raw(Box::new(stack::default()))"},
      {"stack_destroy", "drop(s);"},
      {"stack_push",
       "if v > 1000 || v < -1000 {\n        return -2;\n    }\n    if s.n == " + capacity +
           " {\n        return -1;\n    }\n    s.items[s.n as usize] = v;\n    s.n += 1;\n"
           "    s.items[..s.n as usize].iter().sum()"},
      {"hash_init", "c.h = 2166136261;\n    c.used = 0;\n    c.block = [0; 4];"},
      {"hash_update",
       "for &x in data {\n        c.block[c.used as usize] = x;\n        c.used += 1;\n"
       "        if c.used == 4 {\n            for k in 0..4 {\n                c.h = (c.h ^ "
       "c.block[k] as u32).wrapping_mul(16777619);\n            }\n            c.used = 0;\n"
       "        }\n    }"},
      {"hash_final", "for k in 0.." + final_bound +
                         " {\n        c.h = (c.h ^ c.block[k] as u32).wrapping_mul(16777619);\n"
                         "    }\n    c.h ^ c.used"},
      {"triple", "if x > 1000 || x < -1000 { 0 } else { 3 * x }"},
  };
}

}  // namespace tarnwick::testing
