// Reading what a C or C++ source defines with the real front end.
#include <gtest/gtest.h>

#include "behaviour/signatures.h"
#include "support/files.h"

namespace tarnwick::behaviour {
namespace {

using testing::TempDir;
using testing::write_file;

// "name(rust types) -> rust type", or "name: not checked: why".
std::string describe(const CFunction& f) {
  if (!f.unsupported.empty()) return f.name + ": not checked: " + f.unsupported;
  std::string s = f.call + "(";
  for (size_t i = 0; i < f.params.size(); ++i)
    s += (i ? ", " : "") + f.params[i].type.rust +
         (f.params[i].type.kind == CType::Kind::array ? " len " + f.params[i].length.c : "");
  return s + ") -> " + f.result.rust;
}

std::vector<std::string> read(const std::string& source, const std::string& name = "legacy.c") {
  TempDir tmp;
  write_file(tmp / name, source);
  const Result<CSource> r = read_functions(tmp / name, "clang");
  if (!r) return {"error: " + r.error()};
  std::vector<std::string> out;
  for (const CFunction& f : r.value().functions) out.push_back(describe(f));
  if (r.value().cplusplus) out.push_back("(C++)");
  return out;
}

TEST(Signatures, EveryTypeTheCheckSupportsAndWhyOthersAreNot) {
  EXPECT_EQ(read(R"(#include <stdint.h>
#include <stddef.h>
#include <stdbool.h>
#include <stdio.h>
enum color { RED, GREEN = 5, BLUE };
typedef enum { LOW = -3, HIGH } level_t;
struct pt { int x; };
static int helper(int x) { return x; }
uint32_t add_counters(uint32_t a, uint32_t b) { return a + b; }
int64_t sum(const int32_t *xs, size_t n) { int64_t s = 0; for (size_t i = 0; i < n; i++) s += xs[i]; return s; }
unsigned hash(const char *s) { unsigned h = 5381; while (*s) h = h * 33 + (unsigned char)*s++; return h; }
double half(float f) { return f / 2; }
bool is_red(enum color c) { return c == RED; }
int level(level_t v) { return v; }
char chars(char c, signed char d, unsigned char e, short s, unsigned short us, long l,
           long long ll, unsigned long ul, unsigned long long ull) { return c; }
int byref(struct pt *p) { return p->x; }
void touch(int *p) { *p = 1; }
int first(const int *p) { return *p; }
void nothing(int x) { (void)x; }
int count(const char *fmt, ...) { return 0; }
int declared_only(int);
int main(void) { return helper(0); }
)"),
            (std::vector<std::string>{
                "add_counters(u32, u32) -> u32",
                "sum(&[i32] len unsigned long) -> i64",
                "hash(&str) -> u32",
                "half(f32) -> f64",
                "is_red(u32) -> bool",
                "level(i32) -> i32",
                "chars(i8, i8, u8, i16, u16, i64, i64, u64, u64) -> i8",
                "byref: not checked: `p` is a `struct pt *`, writable through its pointer",
                "touch: not checked: it returns nothing to compare",
                "first: not checked: `p` is a pointer without a length after it",
                "nothing: not checked: it returns nothing to compare",
                "count: not checked: it takes a variable number of arguments",
                "main: not checked: the program's entry point",
            }));
}

TEST(Signatures, CxxSourcesAreReadAsCxxWithTheirNamespaces) {
  EXPECT_EQ(read(R"(#include <cstdint>
#include <string>
namespace geom {
int area(int w, int h) { return w * h; }
}
namespace { int hidden(int x) { return x; } }
enum class Mode : std::uint8_t { Off, On };
bool on(Mode m) { return m == Mode::On; }
std::size_t length(const std::string& s) { return s.size(); }
extern "C" long twice(long x) { return 2 * x + hidden(0); }
)", "legacy.cpp"),
            (std::vector<std::string>{
                "geom::area(i32, i32) -> i32",
                "on(u8) -> bool",
                "length: not checked: `s` is a `const std::string &`, not a type the check supports",
                "twice(i64) -> i64",
                "(C++)",
            }));
}

TEST(Signatures, ASourceThatIsNeitherCNorCxxSaysWhy) {
  const std::vector<std::string> r = read("int f(void) { return undeclared_thing; }\n");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], "error: use of undeclared identifier 'undeclared_thing'");
}

}  // namespace
}  // namespace tarnwick::behaviour
