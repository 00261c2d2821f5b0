// Reading what a C or C++ source defines with the real front end.
#include <gtest/gtest.h>

#include "behaviour/signatures.h"
#include "c/source.h"
#include "support/files.h"
#include "support/sanitizers.h"

namespace tarnwick::behaviour {
namespace {

using testing::TempDir;
using testing::write_file;

// "name(rust types) -> rust type", or "name: not checked: why".
std::string describe(const CFunction& f) {
  // A function with a reason set is described by that reason alone; its parameter and result types
  // are left out.
  if (!f.unsupported.empty()) return f.name + ": not checked: " + f.unsupported;
  std::string s = f.call + "(";
  // A buffer and its length make one entry, with the C type of the length after "len": sum(const
  // int32_t *xs, size_t n) has two C parameters but reads "&[i32] len unsigned long".
  for (size_t i = 0; i < f.params.size(); ++i)
    s += (i ? ", " : "") + f.params[i].type.rust +
         (!f.params[i].length.c.empty() ? " len " + f.params[i].length.c : "");
  return s + ") -> " + (f.returns ? f.result.rust : "()");
}

// Failures come back as a single "error: ..." entry, so a test compares one vector of strings
// whether or not the source could be read. "(C++)" is added last, which means back() is the last
// function only for a C source; the table tests below rely on that and keep the default name.
std::vector<std::string> read(const std::string& source, const std::string& name = "legacy.c") {
  TempDir tmp;
  write_file(tmp / name, source);
  const Result<CSource> r = read_functions(tmp / name);
  if (!r) return {"error: " + r.error()};
  std::vector<std::string> out;
  for (const CFunction& f : r.value().functions) out.push_back(describe(f));
  if (r.value().cplusplus) out.push_back("(C++)");
  return out;
}

// The expected entries follow the order of the definitions in the source. declared_only has no
// body and gets no entry, nor do the functions of the included headers, while the static helper
// and main do get one.
TEST(Signatures, EveryTypeTheCheckSupportsAndWhyOthersAreNot) {
  // An enum whose values are all non-negative is a u32, and LOW = -3 makes level_t an i32. Plain
  // char is expected as i8 and long as i64, so these lines hold for a target with signed char and
  // 64-bit long. touch returns nothing but writes through its pointer, which leaves something to
  // compare; nothing(int) does not.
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
                "helper(i32) -> i32",
                "add_counters(u32, u32) -> u32",
                "sum(&[i32] len unsigned long) -> i64",
                "hash(&str) -> u32",
                "half(f32) -> f64",
                "is_red(u32) -> bool",
                "level(i32) -> i32",
                "chars(i8, i8, u8, i16, u16, i64, i64, u64, u64) -> i8",
                "byref(&mut pt) -> i32",
                "touch(&mut i32) -> ()",
                "first: not checked: `p` is a pointer without a length after it",
                "nothing: not checked: it returns nothing to compare",
                "count: not checked: it takes a variable number of arguments",
                "main: not checked: the program's entry point",
            }));
}

// Buffers with their lengths before or after them, bytes, out-parameters and structs, and the
// faults of reading them.
TEST(Signatures, PointersWithLengthsOutParametersAndStructs) {
  // A const on the pointer itself changes nothing, as in hash_const and stack_len. A const char *
  // is a &str alone but &[u8] once a length goes with it. encode shows two buffers in one
  // function, each taking the length after it. Types go by their tag where they have one (stack,
  // not Stack) and by the typedef where they have none (sum_ctx). A union is refused by value, yet
  // a returned pointer to one is a Box, and a struct that is only declared can still be passed by
  // reference.
  EXPECT_EQ(read(R"(#include <stdint.h>
#include <stddef.h>
#include <string.h>
typedef struct { uint32_t state[4]; uint64_t count; } sum_ctx;
struct point { int32_t x, y; };
union bits { int i; float f; };
unsigned hash_const(const char *const s) { return (unsigned)strlen(s); }
char *dup(const char *s) { return 0; }
uint16_t fletcher(const char *buf, size_t len) { return (uint16_t)len; }
int64_t total(size_t n, const int32_t *xs) { return n ? xs[0] : 0; }
size_t encode(const uint8_t *in, size_t n, char *out, size_t cap) { return n + cap + (out != 0) + in[0]; }
int split(int a, int *q, int *r) { *q = a / 2; *r = a % 2; return 1; }
void fill(int *xs) { xs[0] = 1; xs[1] = 2; }
void reset(sum_ctx *c) { c->count = 0; }
struct point mid(struct point a, const struct point *b) { return a; }
int first_bit(union bits b) { return b.i; }
typedef struct stack { int *items; size_t len; } Stack;
Stack *stack_new(size_t cap) { return 0; }
size_t stack_len(const Stack *const s) { return s->len; }
void stack_free(Stack *s) {}
struct opaque;
int peek(struct opaque *restrict o) { return o != 0; }
union bits *as_bits(int i) { return 0; }
void *raw(int n) { return 0; }
)"),
            (std::vector<std::string>{
                "hash_const(&str) -> u32",
                "dup: not checked: its result `char *` is not a type the check compares",
                "fletcher(&[u8] len unsigned long) -> u16",
                "total(&[i32] len unsigned long) -> i64",
                "encode(&[u8] len unsigned long, &mut [u8] len unsigned long) -> u64",
                "split(i32, &mut i32, &mut i32) -> i32",
                "fill(&mut [i32; 2]) -> ()",
                "reset(&mut sum_ctx) -> ()",
                "mid(point, &point) -> point",
                "first_bit: not checked: `b` is a `union bits`, not a type the check supports",
                "stack_new(u64) -> Box<stack>",
                "stack_len(&stack) -> u64",
                "stack_free(&mut stack) -> ()",
                "peek(&mut opaque) -> i32",
                "as_bits(i32) -> Box<bits>",
                "raw: not checked: its result `void *` is not a type the check compares",
            }));
}

// A pointer without a length whose body reaches a fixed number of elements, read from the
// constants that bound its indexes; one indexed beyond them keeps its reason.
TEST(Signatures, FixedExtentsAreReadFromTheBody) {
  struct Case {
    // Anything the function needs, such as a macro, a typedef or a helper, comes first; the
    // function under test is defined last because its entry is the one compared.
    const char* body;
    const char* expected;
  };
  // The extent is the highest index reached plus one. With i up to 3, out[i + 28] reaches 31,
  // giving 32; j climbs by 4 to 60, so block[j + 3] reaches 63, giving 64; i < sizeof pad in steps
  // of 2 stops at 18, giving 19; 5 * 2 + 4 is 14, giving 15. Where two loops index the same
  // pointer, the larger reach counts: 8, not the 4 of p[k + 1]. A loop ended by the data, a callee
  // without a body, or an index also changed inside the loop leaves no bound.
  const Case cases[] = {
      {"void f(uint8_t out[]) { for (int i = 0; i < 4; ++i) { out[i] = 1; out[i + 28] = 2; } }",
       "f(&mut [u8; 32]) -> ()"},
      {"uint32_t f(const uint8_t block[]) { uint32_t s = 0; for (int i = 0, j = 0; i < 16; ++i, "
       "j += 4) s += block[j] + block[j + 3]; return s; }",
       "f(&[u8; 64]) -> u32"},
      {"#define BLOCK 48\nvoid f(int32_t *v) { for (unsigned i = BLOCK; i > 0; i--) v[i - 1] = 0; }",
       "f(&mut [i32; 48]) -> ()"},
      {"static const uint8_t pad[20] = {0};\nint f(const signed char *p) { int s = 0; for (size_t "
       "i = 0; i < sizeof pad; i += 2) s += p[i] * p[i / 2 + 1]; return s; }",
       "f(&[u8; 19]) -> i32"},
      {"void f(uint16_t *w) { for (int r = 0; r < 3; r++) for (int c = 0; c <= 4; c++) w[5 * r + "
       "c] = 0; }",
       "f(&mut [u16; 15]) -> ()"},
      {"int f(const char *s) { return s[0] == '-' ? -s[1] : s[1]; }", "f(&str) -> i32"},
      {"int f(const int *p) { int s = 0; for (int i = 0; p[i]; i++) s += p[i]; return s; }",
       "f: not checked: `p` is a pointer without a length after it, and the body indexes it "
       "beyond any bound the check can read"},
      {"int g(const int *p);\nint f(const int *p) { return p[0] + g(p); }",
       "f: not checked: `p` is a pointer without a length after it, and the body indexes it "
       "beyond any bound the check can read"},
      {"void f(int *p) { for (int i = 0; i < 8; i++) { p[i] = i; i += p[0]; } }",
       "f: not checked: `p` is a pointer without a length after it, and the body indexes it "
       "beyond any bound the check can read"},
      {"void f(int *p) { for (int i = 0; i < 8; i++) { p[i] = i; } for (int k = 2; k >= 0; k--) "
       "p[k] += p[k + 1]; }",
       "f(&mut [i32; 8]) -> ()"},
      // Untyped memory is bytes: with a length, or reached through a conversion, a copy of a
      // `sizeof`, or a function read before that reaches a fixed number of them.
      {"size_t f(const void *data, size_t n) { return n; }", "f(&[u8] len unsigned long) -> u64"},
      {"void f(void *out, size_t cap) { (void)out; (void)cap; }",
       "f(&mut [u8] len unsigned long) -> ()"},
      {"uint32_t f(const void *p) { return *(const uint32_t *)p; }", "f(&[u8; 4]) -> u32"},
      {"typedef union { uint16_t u16; uint64_t u64; } __attribute__((packed)) unalign;\n"
       "uint16_t f(const void *p) { return ((const unalign *)p)->u16; }",
       "f(&[u8; 8]) -> u16"},
      {"#include <string.h>\nuint16_t f(const void *p) { uint16_t v; memcpy(&v, p, sizeof v); "
       "return v; }",
       "f(&[u8; 2]) -> u16"},
      {"typedef struct { uint32_t w[6]; } state_t;\nvoid init(void *s, size_t n);\n"
       "void f(void *state) { init(state, sizeof(state_t)); }",
       "f(&mut [u8; 24]) -> ()"},
      {"static uint32_t rd(const void *p) { return *(const uint32_t *)p; }\n"
       "uint32_t f(const uint16_t *p) { return rd(p) + 1; }",
       "f(&[u16; 2]) -> u32"},
      {"uint16_t f(const void *p) { const uint8_t *b = (const uint8_t *)p; return b[0] | (b[3] "
       "<< 8); }",
       "f(&[u8; 4]) -> u16"},
      {"uint16_t f(const void *p) { const uint8_t *b = p; b++; return b[0]; }",
       "f: not checked: `p` is a `const void *` without a length after it"},
      {"void g(void *p);\nvoid f(void *p) { g(p); }",
       "f: not checked: `p` is a `void *` without a length after it"},
  };
  // For untyped memory the extent is a size in bytes. The union counts whole, 8 for its uint64_t,
  // though just the 2-byte member is read; six uint32_t in state_t make 24. A callee's extent is
  // converted to the caller's elements: rd reads 4 bytes, which are 2 uint16_t. After b++ the
  // indexes no longer count from p, so that case has no extent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::vector<std::string> r =
        read(std::string("#include <stdint.h>\n#include <stddef.h>\n") + c.body + "\n");
    // back() on an empty vector is undefined, so the test stops here instead of going on. A source
    // that fails to read is not empty: its error is the last entry and shows up in the comparison
    // below.
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), c.expected);
  }
}

// Untyped memory the body sees as a union or struct that a function of the file makes is that
// type's handle, however it is seen; seen as one nothing makes, it stays bytes where their
// number can be passed.
TEST(Signatures, UntypedStateSeenAsAMadeTypeIsItsHandle) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // The type may be seen through a cast, a local pointer, a helper read before, the parameter type
  // of a declared function, or a call that returns the handle. other_t is made by nothing and
  // stays bytes, 2 * 4 = 8. big_t is made by nothing either, but at 8192 * 4 = 32768 bytes it is
  // expected as a reference to the type.
  const Case cases[] = {
      {"int f(void *s) { return ((st_t *)s)->w[9]; }", "f(&mut st_u) -> i32"},
      {"int f(const void *s, int n) { const st_t *t = (const st_t *)s; return t->w[0] + n; }",
       "f(&st_u, i32) -> i32"},
      {"int g(void *s) { return ((st_t *)s)->a != 0; }\nint f(void *s) { return g(s); }",
       "f(&mut st_u) -> i32"},
      {"int h(st_t *s);\nint f(void *state) { return h(state); }", "f(&mut st_u) -> i32"},
      {"st_t *init(void *b, size_t n);\nint f(void *s) { return init(s, sizeof(st_t)) != 0; }",
       "f(&mut st_u) -> i32"},
      {"typedef struct { int w[2]; } other_t;\nint f(void *s) { return ((other_t *)s)->w[1]; }",
       "f(&mut [u8; 8]) -> i32"},
      {"int f(void *s) { return *(int *)s; }", "f(&mut [u8; 4]) -> i32"},
      {"typedef union { int w[8192]; } big_t;\nint f(void *s) { return ((big_t *)s)->w[1]; }",
       "f(&mut big_t) -> i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // st_new is what makes st_t a made type for these cases: it returns a pointer to one. Without
    // it the first cases would no longer test the handle rule. The entries say st_u, the tag,
    // although the bodies use the typedef.
    const std::vector<std::string> r = read(
        std::string("#include <stddef.h>\ntypedef union st_u { long long a; int w[4096]; } st_t;\n"
                    "st_t *st_new(void) { return NULL; }\n") +
        c.body + "\n");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), c.expected);
  }
}

// A pointer to a pointer to a handle that the body sets is where the function hands back the
// handle it made; any other pointer to a pointer is not passed.
TEST(Signatures, APointerToAHandlePointerTheBodySetsHandsBackAMadeHandle) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // Setting the first element counts in any spelling: *out, out[0] or *(out). Reading or setting
  // all[1] means an array of handles, and a const ctx_t or a plain int behind the pointers is no
  // handle to hand back, so those keep the refusal.
  const Case cases[] = {
      {"int f(ctx_t **out, unsigned v) { *out = malloc(sizeof **out); return 0; }",
       "f(&mut *mut ctx, u32) -> i32"},
      {"void f(ctx_t **out) { out[0] = 0; }", "f(&mut *mut ctx) -> ()"},
      {"int f(ctx_t **out) { ctx_t *c = 0; *(out) = c; return 1; }", "f(&mut *mut ctx) -> i32"},
      {"int f(ctx_t **all) { return all[1] != 0; }",
       "f: not checked: `all` is a `ctx_t **`, a pointer to a pointer or a function"},
      {"int f(ctx_t **all) { all[1] = 0; return 0; }",
       "f: not checked: `all` is a `ctx_t **`, a pointer to a pointer or a function"},
      {"int f(const ctx_t **out) { *out = 0; return 0; }",
       "f: not checked: `out` is a `const ctx_t **`, a pointer to a pointer or a function"},
      {"int f(int **out) { *out = 0; return 0; }",
       "f: not checked: `out` is a `int **`, a pointer to a pointer or a function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // stdlib.h declares the malloc of the first case, and ctx_t is defined with its members so
    // that sizeof **out has a size.
    const std::vector<std::string> r =
        read(std::string("#include <stdlib.h>\ntypedef struct ctx { int *p; } ctx_t;\n") + c.body +
             "\n");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), c.expected);
  }
}

// Untyped memory with its size, where the function returns a handle of a type defined here,
// is the room the function sets that handle up on.
TEST(Signatures, UntypedMemoryAHandleIsSetUpOnIsRoomForIt) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // Here the memory and its size stay two entries, unlike a buffer, and the size is a usize
  // whether C declares it size_t or int; "len" still records the C type. When a condition fails,
  // the pair falls back to an ordinary byte slice with its length, while the result stays a Box.
  const Case cases[] = {
      {"st_t *f(void *b, size_t n) { return n < sizeof(st_t) ? 0 : (st_t *)b; }",
       "f(*mut c_void, usize len unsigned long) -> Box<st_u>"},
      {"st_t *f(void *b, int n) { return n < 8 ? 0 : b; }",
       "f(*mut c_void, usize len int) -> Box<st_u>"},
      // Read-only memory, a handle only declared here, more than the memory and its size.
      {"st_t *f(const void *b, size_t n) { return 0; }", "f(&[u8] len unsigned long) -> Box<st_u>"},
      {"struct opaque;\nstruct opaque *f(void *b, size_t n) { return b; }",
       "f(&mut [u8] len unsigned long) -> Box<opaque>"},
      {"st_t *f(void *b, size_t n, int z) { return 0; }",
       "f(&mut [u8] len unsigned long, i32) -> Box<st_u>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // No separate maker is defined here, unlike in the test of untyped state above: f itself
    // returns the handle.
    const std::vector<std::string> r = read(
        std::string("#include <stddef.h>\ntypedef union st_u { long long a; int w[4]; } st_t;\n") +
        c.body + "\n");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back(), c.expected);
  }
}

TEST(Signatures, CxxSourcesAreReadAsCxxWithTheirNamespaces) {
  // hidden, in the unnamed namespace, gets no entry, whereas a static function in C does. area is
  // written with its namespace because that is how it is called, and Mode takes the u8 of its
  // declared underlying type.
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
  // One entry means that no function is reported beside the error; the check also guards r[0]
  // below.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], "error: use of undeclared identifier 'undeclared_thing'");
}

// The seeds of the inputs: the literals of the bodies of the main file's functions (static ones
// and main too), each once, in order; none from a header's.
TEST(Signatures, TheDictionaryHoldsTheMainFilesLiterals) {
  TempDir tmp;
  // main calls from_header, so its body is part of what is read; 777 must still stay out of the
  // numbers.
  write_file(tmp / "words.h", "static inline int from_header(void) { return 777; }\n");
  write_file(tmp / "legacy.c", R"(#include "words.h"
static int kind(char c) { return c == 'x' ? 1 : c == '\n' ? 2 : 0; }
int parse(const char *s) { if (s[0] == '#') return -40; return kind(s[1]) + 0x10 + 40; }
const char *name(void) { return "tab\there"; }
int main(void) { return parse("a\0b") + from_header(); }
)");
  const Result<CSource> r = read_functions(tmp / "legacy.c");
  ASSERT_TRUE(r.ok()) << r.error();
  // Character literals count as words, not numbers. "a\0b" is cut at its NUL and leaves "a".
  EXPECT_EQ(r.value().dictionary.words,
            (std::vector<std::string>{"x", "\n", "#", "tab\there", "a"}));
  // kind gives 1, 2 and 0. In parse, the indexes 0 and 1 are repeats, -40 is the literal 40 with a
  // minus applied to it, 0x10 is 16, and the last 40 is a repeat.
  EXPECT_EQ(r.value().dictionary.numbers, (std::vector<std::int64_t>{1, 2, 0, 40, 16}));
}

// A source that would take the reader's memory is stopped at the bound, in its own process.
TEST(Signatures, ReadingASourceIsBounded) {
  if (testing::SANITIZER_ALLOCATOR) GTEST_SKIP() << "the sanitizer reports the failed allocation";
  TempDir tmp;
  std::string bomb = "#define A0 1+1\n";
  // Each macro names the one before it twice, so the length doubles at every step: A0 holds two
  // ones, A1 four, and A40 would hold 2^41, from a file of just 42 short lines.
  for (int i = 1; i <= 40; ++i)
    bomb += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + "+A" +
            std::to_string(i - 1) + "\n";
  // A macro argument is fully expanded before it is substituted, so passing A40 through ID makes
  // the preprocessor hold the whole expansion at once rather than handle it token by token.
  write_file(tmp / "bomb.c", bomb + "#define ID(x) x\nint v = ID(A40);\n");
  // 256 << 20 is 268435456 bytes, the 256 MiB of the message. The minute allowed is there for the
  // memory bound to be met first; ending on time instead would not give the error expected below.
  const Result<c::Source> r =
      c::read_source(tmp / "bomb.c", {}, std::chrono::seconds(60), 256 << 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "needed more than 256 MiB to read");
}

}  // namespace
}  // namespace tarnwick::behaviour
