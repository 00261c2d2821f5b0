// How the check groups a file's handle functions into call sequences, read with the real front
// end: makers that return a handle or hand it back through a `T **`, its users and its free.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "behaviour/grouping.h"
#include "support/files.h"

namespace tarnwick::behaviour {
namespace {

using testing::TempDir;
using testing::write_file;

struct Grouped {
  std::vector<std::string> sequences;  // the names of the sequences made
  std::vector<FunctionReport> refused;
};

// The grouping of `source`'s functions, each with a Rust function of its own name.
Grouped grouped(const std::string& source) {
  TempDir tmp;
  write_file(tmp / "api.c", "#include <stdlib.h>\n" + source);
  const Result<CSource> read = read_functions(tmp / "api.c");
  if (!read) throw std::runtime_error(read.error());
  std::vector<Checked> checked;
  for (const CFunction& f : read.value().functions) {
    if (!f.unsupported.empty()) throw std::runtime_error(f.name + ": " + f.unsupported);
    checked.emplace_back();
    checked.back().function = f;
    checked.back().rust_name = f.name;
  }
  Grouped out;
  out.refused = group_handles(checked);
  for (const Checked& c : checked)
    if (!c.function.sequence.empty()) out.sequences.push_back(c.function.name);
  return out;
}

const char* const CTX =
    "typedef struct ctx { int *p; } ctx_t;\n"
    "int ctx_create(ctx_t **out, int n) { *out = calloc(1, sizeof **out); return n; }\n"
    "int ctx_step(ctx_t *c, int v) { return v; }\n"
    "int ctx_free(ctx_t *c) { free(c); return 0; }\n";

TEST(Grouping, AMakerThroughAPointerToAPointerStartsItsHandlesSequence) {
  const Grouped g = grouped(CTX);
  EXPECT_TRUE(g.refused.empty());
  // The free returns a status and still ends the sequence.
  EXPECT_EQ(g.sequences, std::vector<std::string>{"ctx_create \u2192 ctx_step* \u2192 ctx_free"});
}

TEST(Grouping, WhatDoesNotFitAHandleMadeThroughAParameterSaysWhy) {
  struct Case {
    const char* function;
    const char* source;
    const char* why;
  };
  const Case cases[] = {
      {"two", "int two(ctx_t **a, ctx_t **b) { *a = 0; *b = 0; return 0; }",
       "it makes more than one handle; the check makes one at a time"},
      {"both", "ctx_t *both(ctx_t **out) { *out = 0; return 0; }",
       "it takes a handle or writes through `out` as well as making a handle"},
      {"counted", "int counted(ctx_t **out, int *made) { *out = 0; *made = 1; return 0; }",
       "it takes a handle or writes through `made` as well as making a handle"},
      {"lone",
       "typedef struct other { int *p; } other_t;\n"
       "int lone(other_t **out) { *out = 0; return 0; }",
       "it makes a `struct other *` through `out`, a handle the check compares only through the "
       "functions checked with it that take it, and none does"},
      {"inner_use",
       "typedef struct inner { int *p; } inner_t;\n"
       "typedef union outer { inner_t in; long long a; } outer_t;\n"
       "outer_t *outer_new(void) { return 0; }\nint inner_use(inner_t *i) { return i->p != 0; }",
       "`i` is a `struct inner *`, the state inside `outer` (its field `in`), which the check "
       "reaches only through the functions that take that handle"},
      {"ctx_split", "int ctx_split(ctx_t *c, ctx_t **rest) { *rest = 0; return 0; }",
       "it takes a handle or writes through `c` as well as making a handle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const Grouped g = grouped(std::string(CTX) + c.source + "\n");
    const FunctionReport* line = nullptr;
    for (const FunctionReport& r : g.refused)
      if (r.name == c.function) line = &r;
    ASSERT_NE(line, nullptr);
    EXPECT_NE(line->line.find(c.why), std::string::npos) << line->line;
    // The handle's own sequence stands beside it.
    EXPECT_EQ(g.sequences, std::vector<std::string>{"ctx_create \u2192 ctx_step* \u2192 ctx_free"});
  }
}

}  // namespace
}  // namespace tarnwick::behaviour
