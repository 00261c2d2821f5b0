// The behaviour check on the shapes real C has: byte slices, writable buffers, out-parameters,
// structs, context APIs, headers beside the source. Each kind has a right and a wrong
// translation; every counterexample's C value is worked out again here, from its inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>

#include "base/text.h"
#include "behaviour/check.h"
#include "behaviour/real_c_fixture.h"
#include "platform/sandbox.h"
#include "support/files.h"
#include "translate/translate.h"

#ifndef TARNWICK_BEHAVIOUR_FIXTURES
#error "the behaviour tests need their fixtures' folder"
#endif

namespace tarnwick::behaviour {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The tokens of an argument, one by one.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  // Extraction skips runs of whitespace, so leading or doubled spaces make no empty word and an
  // empty text gives no words at all. The comparisons in the tests below lean on this to bring two
  // spellings of a result to one form.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}
// Undoes the hex spelling of a text argument: the leading x is passed over and each pair of digits
// becomes one byte, so "x4142" gives "AB" and a bare "x" gives the empty string. Bytes above 127
// come out negative where char is signed, so callers that need the value of a byte have to read it
// as unsigned char.
std::string bytes_of(const std::string& token) {
  std::string out;
  // The bound asks for both digits of a pair: "x41" has size 3, so the loop runs for i = 1 and
  // stops at 3, and a token of size 0 or 1 is not entered.
  for (size_t i = 1; i + 1 < token.size(); i += 2)
    out += static_cast<char>(std::stoi(token.substr(i, 2), nullptr, 16));
  return out;
}
// An array or buffer token: its length, then its elements.
std::vector<long long> elements_of(const std::string& token) {
  std::vector<std::string> w = words(token);
  std::vector<long long> out;
  // Starts at 1 to pass over the length: "2 5 7" gives 5 and 7, and "0" gives an empty vector. The
  // length is not compared with the number of elements found, and an element outside the range of
  // long long makes stoll throw.
  for (size_t i = 1; i < w.size(); ++i) out.push_back(std::stoll(w[i]));
  return out;
}
// Spells a buffer as a result shows it, with a space inside each bracket: 65 and 66 give "[ 65 66
// ]" and no elements give "[ ]". Each bracket and element has to stand as a word of its own,
// because results are compared word by word.
std::string list(const std::vector<long long>& v) {
  std::string s = "[";
  for (long long x : v) s += " " + std::to_string(x);
  return s + " ]";
}
// Puts a single space between the parts and none at either end. Applied to the output of `words`
// it gives a normal form, so an expected text that starts with a space, as those of the handle
// rows do, still equals the driver's text.
std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

// What the C gives for a call, as the drivers print it: worked out here from the call's tokens.
using Truth = std::function<std::string(const Call&)>;

// One shape of C with a translation that matches it and one that departs from it on purpose. The
// sources of a table's rows are joined into a single C file and a single crate, so function and
// type names must not clash between rows; the exception is the shared point struct, whose repeats
// the test removes.
struct Row {
  // Labels the messages of a failing test and nothing else, so several rows may share one.
  std::string kind;
  // The name under which the row's report line is looked up. For functions checked together as a
  // sequence this is the one that starts it, since the line begins with that name.
  std::string function;
  std::string c;
  std::string right;
  std::string wrong;
  // Must give the C's result, not the wrong translation's: the tests call it on each input listed
  // as a difference and compare it with the C result recorded for that input.
  Truth truth;
};

// Works the two sums out in 32 bits and reduces them at the end, as the row's C does. For "AB", a
// goes 65, 131 and b goes 65, 196, so the result is (196 << 8) | 131 = 50307. Both remainders are
// at most 254, so the value fits the C's uint16_t without a cast.
std::uint32_t fletcher_sums(const std::string& data) {
  std::uint32_t a = 0, b = 0;
  // Read as unsigned char so that a byte of 0xFF adds 255; a signed char would add -1.
  for (unsigned char x : data) {
    a += x;
    // This sum grows with the square of the length. For 22 bytes of 255 it is 255 * 253 = 64515,
    // for 23 it is 255 * 276 = 70380. Past 65535 the row's wrong translation wraps, and since
    // 65536 leaves 1 when divided by 255, a wrap changes the remainder.
    b += a;
  }
  return ((b % 255) << 8) | (a % 255);
}

// Built afresh on each call and without shared state, so the test can walk the table several
// times: once to join the sources, then once for each report.
std::vector<Row> rows() {
  // Both struct texts are put in front of each row that uses a point, so that a row can be read by
  // itself. The test cuts the repeats out of the joined sources by exact text, so a change to
  // either definition has to be made there as well.
  const std::string point = "#include <stdint.h>\nstruct point { int32_t x; int32_t y; };\n";
  const std::string rust_point =
      "#[derive(Clone, Copy, Debug)]\npub struct Point { pub x: i32, pub y: i32 }\n";
  return {
      // Sums that overflow 16 bits from 23 bytes on.
      {"byte slice", "fletcher16",
       "#include <stdint.h>\n#include <stddef.h>\nuint16_t fletcher16(const char *buf, size_t "
       "len) { uint32_t a = 0, b = 0; for (size_t i = 0; i < len; i++) { a += (unsigned "
       "char)buf[i]; b += a; } return (uint16_t)(((b % 255) << 8) | (a % 255)); }\n",
       "pub fn fletcher16(buf: &[u8]) -> u16 { let (mut a, mut b) = (0u32, 0u32); for &x in buf "
       "{ a += x as u32; b += a; } (((b % 255) << 8) | (a % 255)) as u16 }\n",
       "pub fn fletcher16(buf: &[u8]) -> u16 { let (mut a, mut b) = (0u16, 0u16); for &x in buf "
       "{ a = a.wrapping_add(x as u16); b = b.wrapping_add(a); } ((b % 255) << 8) | (a % 255) }\n",
       [](const Call& c) { return std::to_string(fletcher_sums(bytes_of(c[0].token))); }},
      // &str where the bytes are UTF-8.
      {"byte slice", "count_spaces",
       "#include <stddef.h>\nsize_t count_spaces(const char *s, size_t n) { size_t k = 0; for "
       "(size_t i = 0; i < n; i++) k += s[i] == ' '; return k; }\n",
       "pub fn count_spaces(s: &str) -> usize { s.bytes().filter(|&b| b == b' ').count() }\n",
       "pub fn count_spaces(s: &str) -> usize { s.chars().filter(|c| c.is_whitespace()).count() "
       "}\n",
       [](const Call& c) {
         // Only the space character counts. The wrong translation also counts tabs, newlines and
         // other white space, so a text must hold one of those to tell the two apart.
         const std::string b = bytes_of(c[0].token);
         return std::to_string(std::count(b.begin(), b.end(), ' '));
       }},
      {"writable buffer", "hex_encode",
       "#include <stdint.h>\n#include <stddef.h>\nsize_t hex_encode(const uint8_t *in, size_t n, "
       "char *out, size_t cap) { static const char d[] = \"0123456789abcdef\"; if (cap < 2 * n) "
       "return 0; for (size_t i = 0; i < n; i++) { out[2 * i] = d[in[i] >> 4]; out[2 * i + 1] = "
       "d[in[i] & 15]; } return 2 * n; }\n",
       "pub fn hex_encode(input: &[u8], out: &mut [u8]) -> usize { const D: &[u8] = "
       "b\"0123456789abcdef\"; if out.len() < 2 * input.len() { return 0; } for (i, &b) in "
       "input.iter().enumerate() { out[2 * i] = D[(b >> 4) as usize]; out[2 * i + 1] = D[(b & 15) "
       "as usize]; } 2 * input.len() }\n",
       "pub fn hex_encode(input: &[u8], out: &mut [u8]) -> usize { const D: &[u8] = "
       "b\"0123456789ABCDEF\"; if out.len() < 2 * input.len() { return 0; } for (i, &b) in "
       "input.iter().enumerate() { out[2 * i] = D[(b >> 4) as usize]; out[2 * i + 1] = D[(b & 15) "
       "as usize]; } 2 * input.len() }\n",
       [](const Call& c) {
         const std::string in = bytes_of(c[0].token);
         // The token of a writable buffer holds its contents before the call, which the expected
         // text must keep wherever the C writes nothing. Its number of elements is the capacity
         // the C is given.
         std::vector<long long> out = elements_of(c[1].token);
         // Brings elements that are spelled as negative chars to the byte values the result shows:
         // -1 becomes 255.
         for (long long& x : out) x &= 0xFF;
         // Three input bytes need six places. With fewer the C returns 0 before it writes, so the
         // buffer is expected back as it was.
         if (out.size() < 2 * in.size()) return "0 " + list(out);
         // Lower-case digits are what the row turns on: the wrong translation writes upper case,
         // so an input needs a half byte of 10 or more to show the difference.
         const char* d = "0123456789abcdef";
         for (size_t i = 0; i < in.size(); ++i) {
           // The cast keeps the index within 0 to 15: shifting a negative char would give a
           // negative index. The mask on the next line gives 0 to 15 whatever the sign. A byte of
           // 0xAF writes 'a' and 'f', shown as 97 and 102.
           out[2 * i] = d[static_cast<unsigned char>(in[i]) >> 4];
           out[2 * i + 1] = d[in[i] & 15];
         }
         // The return value comes first, then the whole buffer, including the places past twice
         // the input's length that the C left alone.
         return std::to_string(2 * in.size()) + " " + list(out);
       }},
      {"writable buffer", "prefix_sums",
       "#include <stdint.h>\n#include <stddef.h>\nvoid prefix_sums(int32_t *xs, size_t n) { for "
       "(size_t i = 1; i < n; i++) xs[i] = (int32_t)((uint32_t)xs[i] + (uint32_t)xs[i - 1]); }\n",
       "pub fn prefix_sums(xs: &mut [i32]) { for i in 1..xs.len() { xs[i] = "
       "xs[i].wrapping_add(xs[i - 1]); } }\n",
       "pub fn prefix_sums(xs: &mut [i32]) { for i in 1..xs.len().saturating_sub(1) { xs[i] = "
       "xs[i].wrapping_add(xs[i - 1]); } }\n",
       [](const Call& c) {
         std::vector<long long> xs = elements_of(c[0].token);
         // Starting at 1 leaves buffers of no or one element unchanged. The additions go through
         // uint32_t so that they wrap as the C's do: 2147483647 followed by 1 becomes -2147483648.
         // The wrong translation stops before the last element, so it takes two elements or more
         // to catch it.
         for (size_t i = 1; i < xs.size(); ++i)
           xs[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(xs[i]) +
                                             static_cast<std::uint32_t>(xs[i - 1]));
         // The C function returns nothing, so the buffer is the whole result, with no value in
         // front of it.
         return list(xs);
       }},
      {"out-parameter", "divmod",
       "#include <stdint.h>\nint divmod(int32_t a, int32_t b, int32_t *q, int32_t *r) { if (b == "
       "0) return 0; *q = a / b; *r = a % b; return 1; }\n",
       "pub fn divmod(a: i32, b: i32, q: &mut i32, r: &mut i32) -> i32 { if b == 0 { return 0; } "
       "*q = a / b; *r = a % b; 1 }\n",
       "pub fn divmod(a: i32, b: i32, q: &mut i32, r: &mut i32) -> i32 { if b == 0 { return 0; } "
       "*q = a / b; *r = a.rem_euclid(b); 1 }\n",
       [](const Call& c) {
         // Division here rounds toward zero as in C: -7 by 2 gives -3 and a remainder of -1, where
         // the wrong translation's rem_euclid gives 1.
         const long long a = std::stoll(c[0].token), b = std::stoll(c[1].token);
         // With a zero divisor the C returns before writing, so the two out-values expected are
         // the ones the call put in, taken straight from their tokens.
         if (b == 0) return "0 " + c[2].token + " " + c[3].token;
         return "1 " + std::to_string(a / b) + " " + std::to_string(a % b);
       }},
      {"out-parameter", "minmax",
       "#include <stdint.h>\n#include <stddef.h>\nvoid minmax(const int32_t *xs, size_t n, int32_t "
       "*lo, int32_t *hi) { if (n == 0) return; *lo = *hi = xs[0]; for (size_t i = 1; i < n; i++) "
       "{ if (xs[i] < *lo) *lo = xs[i]; if (xs[i] > *hi) *hi = xs[i]; } }\n",
       "pub fn minmax(xs: &[i32], lo: &mut i32, hi: &mut i32) { if let (Some(a), Some(b)) = "
       "(xs.iter().min(), xs.iter().max()) { *lo = *a; *hi = *b; } }\n",
       "pub fn minmax(xs: &[i32], lo: &mut i32, hi: &mut i32) { *lo = "
       "xs.iter().copied().min().unwrap_or(0); *hi = xs.iter().copied().max().unwrap_or(0); }\n",
       [](const Call& c) {
         const std::vector<long long> xs = elements_of(c[0].token);
         // An empty array leaves both out-values as they were given. The wrong translation writes
         // 0 to both here and agrees everywhere else, so what catches it is an empty array
         // together with a starting value other than 0.
         if (xs.empty()) return c[1].token + " " + c[2].token;
         return std::to_string(*std::min_element(xs.begin(), xs.end())) + " " +
                std::to_string(*std::max_element(xs.begin(), xs.end()));
       }},
      {"struct by value", "manhattan",
       point + "int64_t manhattan(struct point a, struct point b) { int64_t dx = (int64_t)a.x - "
               "b.x, dy = (int64_t)a.y - b.y; return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy); }\n",
       rust_point + "pub fn manhattan(a: Point, b: Point) -> i64 { (a.x as i64 - b.x as "
                    "i64).abs() + (a.y as i64 - b.y as i64).abs() }\n",
       rust_point + "pub fn manhattan(a: Point, b: Point) -> i64 { ((a.x - b.x).abs() + (a.y - "
                    "b.y).abs()) as i64 }\n",
       [](const Call& c) {
         // A struct's token is its fields in order, so index 0 is x and index 1 is y. The widest
         // distance, 2 * 4294967295 = 8589934590, needs more than 32 bits, which is why the C
         // widens before it subtracts and this does the same.
         const std::vector<std::string> a = words(c[0].token), b = words(c[1].token);
         return std::to_string(std::llabs(std::stoll(a[0]) - std::stoll(b[0])) +
                               std::llabs(std::stoll(a[1]) - std::stoll(b[1])));
       }},
      {"struct by value", "midpoint",
       point + "struct point midpoint(struct point a, struct point b) { struct point m; m.x = "
               "(int32_t)(((int64_t)a.x + b.x) / 2); m.y = (int32_t)(((int64_t)a.y + b.y) / 2); "
               "return m; }\n",
       rust_point + "pub fn midpoint(a: Point, b: Point) -> Point { Point { x: ((a.x as i64 + "
                    "b.x as i64) / 2) as i32, y: ((a.y as i64 + b.y as i64) / 2) as i32 } }\n",
       rust_point + "pub fn midpoint(a: Point, b: Point) -> Point { Point { x: a.x / 2 + b.x / 2, "
                    "y: a.y / 2 + b.y / 2 } }\n",
       [](const Call& c) {
         // The sum is halved as a whole: 1 and 3 give 2. The wrong translation halves each first
         // and gets 0 + 1 = 1, so two odd coordinates of the same sign tell them apart.
         const std::vector<std::string> a = words(c[0].token), b = words(c[1].token);
         // A struct in a result stands in braces, its fields as separate words in their order of
         // declaration.
         return "{ " + std::to_string((std::stoll(a[0]) + std::stoll(b[0])) / 2) + " " +
                std::to_string((std::stoll(a[1]) + std::stoll(b[1])) / 2) + " }";
       }},
      {"struct by pointer", "cross",
       point + "int64_t cross(const struct point *a, const struct point *b) { return "
               "(int64_t)a->x * b->y - (int64_t)a->y * b->x; }\n",
       rust_point + "pub fn cross(a: &Point, b: &Point) -> i64 { a.x as i64 * b.y as i64 - a.y "
                    "as i64 * b.x as i64 }\n",
       rust_point + "pub fn cross(a: &Point, b: &Point) -> i64 { (a.x.wrapping_mul(b.y) - "
                    "a.y.wrapping_mul(b.x)) as i64 }\n",
       [](const Call& c) {
         const std::vector<std::string> a = words(c[0].token), b = words(c[1].token);
         // The extreme difference of two such products is 2^63 - 2^31 in size, so long long holds
         // each possible result, as the C's int64_t does. The wrong translation multiplies in 32
         // bits and departs once a product leaves that range.
         return std::to_string(std::stoll(a[0]) * std::stoll(b[1]) -
                               std::stoll(a[1]) * std::stoll(b[0]));
       }},
      {"struct by pointer", "scale",
       point + "void scale(struct point *p, int32_t k) { p->x = (int32_t)((uint32_t)p->x * "
               "(uint32_t)k); p->y = (int32_t)((uint32_t)p->y * (uint32_t)k); }\n",
       rust_point + "pub fn scale(p: &mut Point, k: i32) { p.x = p.x.wrapping_mul(k); p.y = "
                    "p.y.wrapping_mul(k); }\n",
       rust_point + "pub fn scale(p: &mut Point, k: i32) { p.x = p.x.wrapping_mul(k); }\n",
       [](const Call& c) {
         const std::vector<std::string> p = words(c[0].token);
         // Multiplies modulo 2^32 and reads the result back as signed, as the C does through
         // uint32_t: 65536 times 32768 gives -2147483648 where a plain int product would overflow.
         const auto times = [&](const std::string& v) {
           return std::to_string(static_cast<std::int32_t>(
               static_cast<std::uint32_t>(std::stoll(v)) *
               static_cast<std::uint32_t>(std::stoll(c[1].token))));
         };
         // The struct behind the pointer is shown as it is after the call, both fields included,
         // which is how a translation that leaves y alone is noticed.
         return "{ " + times(p[0]) + " " + times(p[1]) + " }";
       }},
      // A running checksum over any number of updates; the wrong one starts afresh each time.
      {"context API", "sum_init",
       "#include <stdint.h>\n#include <stddef.h>\ntypedef struct { uint32_t a, b; } sum_ctx;\n"
       "void sum_init(sum_ctx *c) { c->a = 1; c->b = 0; }\n"
       "void sum_update(sum_ctx *c, const unsigned char *data, size_t n) { for (size_t i = 0; i < "
       "n; i++) { c->a = (c->a + data[i]) % 65521; c->b = (c->b + c->a) % 65521; } }\n"
       "uint32_t sum_final(sum_ctx *c) { return (c->b << 16) | c->a; }\n",
       "pub struct SumCtx { pub a: u32, pub b: u32 }\npub fn sum_init(c: &mut SumCtx) { c.a = 1; "
       "c.b = 0; }\npub fn sum_update(c: &mut SumCtx, data: &[u8]) { for &x in data { c.a = (c.a "
       "+ x as u32) % 65521; c.b = (c.b + c.a) % 65521; } }\npub fn sum_final(c: &mut SumCtx) -> "
       "u32 { (c.b << 16) | c.a }\n",
       "pub struct SumCtx { pub a: u32, pub b: u32 }\npub fn sum_init(c: &mut SumCtx) { c.a = 1; "
       "c.b = 0; }\npub fn sum_update(c: &mut SumCtx, data: &[u8]) { let mut a = 1; for &x in "
       "data { a = (a + x as u32) % 65521; c.b = (c.b + a) % 65521; } c.a = a; }\npub fn "
       "sum_final(c: &mut SumCtx) -> u32 { (c.b << 16) | c.a }\n",
       [](const Call& c) {
         // The context's two fields, the number of calls, then each call and its data.
         const std::vector<std::string> w = words(c[0].token);
         // These are the values sum_init stores, so the starting fields in the first two words of
         // the token play no part in the result and are skipped.
         std::uint32_t a = 1, b = 0;
         // The count follows the context's two fields, hence index 2, and the first call's words
         // start at 3.
         const size_t calls = std::stoul(w[2]);
         for (size_t k = 0, at = 3; k < calls; ++k) {
           const std::string member = w[at++];
           // Member 1 is sum_update, the one call here that carries an argument. The others bring
           // no words beyond their member number, so skipping them leaves the position at the next
           // call.
           if (member != "1") continue;
           for (unsigned char x : bytes_of(w[at++])) {
             // The sums carry over from one update to the next, which the wrong translation does
             // not do for its first sum. A single update with the byte 65 makes both sums 66, and
             // the final value (66 << 16) | 66 = 4325442.
             a = (a + x) % 65521;
             b = (b + a) % 65521;
           }
         }
         // Of the three functions only sum_final returns a value, so the sequence's result is one
         // number; without any data it is 1. Both sums stay below 65521, so they fit side by side
         // in 32 bits.
         return std::to_string((b << 16) | a);
       }},
      // A handle made, used and freed; the wrong translation pushes past the capacity.
      {"handle API", "stack_new",
       "#include <stdlib.h>\ntypedef struct stack { int *items; size_t len, cap; } Stack;\n"
       "Stack *stack_new(size_t cap) { if (cap == 0 || cap > 1000000) return NULL; Stack *s = "
       "malloc(sizeof *s); s->items = malloc(cap * sizeof *s->items); s->len = 0; s->cap = cap; "
       "return s; }\n"
       "int stack_push(Stack *s, int v) { if (s->len == s->cap) return 0; s->items[s->len++] = v; "
       "return 1; }\n"
       "int stack_pop(Stack *s) { return s->len ? s->items[--s->len] : -1; }\n"
       "size_t stack_len(const Stack *s) { return s->len; }\n"
       "void stack_free(Stack *s) { free(s->items); free(s); }\n",
       "pub struct Stack { items: Vec<i32>, cap: usize }\npub fn stack_new(cap: usize) -> "
       "Option<Box<Stack>> { if cap == 0 || cap > 1000000 { return None; } Some(Box::new(Stack { "
       "items: Vec::with_capacity(cap), cap })) }\npub fn stack_push(s: &mut Stack, v: i32) -> i32 "
       "{ if s.items.len() == s.cap { return 0; } s.items.push(v); 1 }\npub fn stack_pop(s: &mut "
       "Stack) -> i32 { s.items.pop().unwrap_or(-1) }\npub fn stack_len(s: &Stack) -> usize { "
       "s.items.len() }\npub fn stack_free(s: Box<Stack>) { drop(s) }\n",
       "pub struct Stack { items: Vec<i32>, cap: usize }\npub fn stack_new(cap: usize) -> "
       "Option<Box<Stack>> { if cap == 0 || cap > 1000000 { return None; } Some(Box::new(Stack { "
       "items: Vec::with_capacity(cap), cap })) }\npub fn stack_push(s: &mut Stack, v: i32) -> i32 "
       "{ s.items.push(v); 1 }\npub fn stack_pop(s: &mut Stack) -> i32 { "
       "s.items.pop().unwrap_or(-1) }\npub fn stack_len(s: &Stack) -> usize { s.items.len() }\npub "
       "fn stack_free(s: Box<Stack>) { drop(s) }\n",
       [](const Call& c) {
         // The number of calls, then each call: its member and arguments. The maker is 0, then
         // push, pop and len in the file's order, and the free last.
         const std::vector<std::string> w = words(c[0].token);
         const size_t calls = std::stoul(w[0]);
         // A model of the stack kept in step with the calls: each result the C would return is
         // worked out from it and added to `seen`, in the order of the calls.
         std::vector<long long> items;
         // Read with stoull and kept unsigned, because a size_t argument can lie above the range
         // of long long.
         unsigned long long cap = 0;
         std::string seen;
         // `at` is the reading position, separate from the number of calls done. Each branch has
         // to take exactly the words its call carries; one too many or too few would shift every
         // later call.
         for (size_t k = 0, at = 1; k < calls; ++k) {
           const std::string member = w[at++];
           if (member == "0") {
             cap = std::stoull(w[at++]);
             // The C refuses these capacities with NULL. There is then no handle to make the later
             // calls on, so the whole sequence's result is this one word.
             if (cap == 0 || cap > 1000000) return std::string("null");
           } else if (member == "1") {
             const long long v = std::stoll(w[at++]);
             // A full stack returns 0 and stores nothing. With a capacity of 1, two pushes give 1
             // and 0, while the wrong translation gives 1 and 1 and reports a longer length
             // afterwards.
             if (items.size() == cap) {
               seen += " 0";
             } else {
               items.push_back(v);
               seen += " 1";
             }
           } else if (member == "2") {
             // The value is read before the element is removed. An empty stack gives -1, the same
             // text as a popped -1, just as in the C.
             seen += " " + std::to_string(items.empty() ? -1 : items.back());
             if (!items.empty()) items.pop_back();
           } else if (member == "3") {
             seen += " " + std::to_string(items.size());
           }
         }
         // Each result was added with a space in front, and the maker and the free add none. The
         // leading space is harmless because both sides are split into words before they are
         // compared.
         return seen;
       }},
      // A state in the caller's memory, taken as `void *` and cast to the union a function of
      // the file makes: that union's handle. The wrong translation narrows the accepted range.
      {"state in caller memory", "tally_create",
       "#include <stdlib.h>\ntypedef union tally_u { long long align; struct { int total, count; } "
       "s; } tally_t;\ntally_t *tally_create(void) { return calloc(1, sizeof(tally_t)); }\n"
       "int tally_add(void *state, int v) { tally_t *t = (tally_t *)state; if (v < -1000 || v > "
       "1000) return -1; t->s.total += v; t->s.count++; return t->s.total; }\n"
       "void tally_free(tally_t *t) { free(t); }\n",
       "pub struct TallyU { total: i32 }\npub fn tally_create() -> Box<TallyU> { Box::new(TallyU "
       "{ total: 0 }) }\npub fn tally_add(state: &mut TallyU, v: i32) -> i32 { if v < -1000 || v "
       "> 1000 { return -1; } state.total += v; state.total }\npub fn tally_free(t: Box<TallyU>) "
       "{ drop(t) }\n",
       "pub struct TallyU { total: i32 }\npub fn tally_create() -> Box<TallyU> { Box::new(TallyU "
       "{ total: 0 }) }\npub fn tally_add(state: &mut TallyU, v: i32) -> i32 { if v < -1000 || v "
       "> 100 { return -1; } state.total += v; state.total }\npub fn tally_free(t: Box<TallyU>) "
       "{ drop(t) }\n",
       [](const Call& c) {
         // The number of calls, then each: its member (0 makes, 1 adds, 2 frees) and arguments.
         const std::vector<std::string> w = words(c[0].token);
         // Stands for the zeroed state calloc gives the maker; the handle's total starts from
         // here.
         long long total = 0;
         std::string seen;
         for (size_t k = 0, at = 1; k < std::stoul(w[0]); ++k) {
           // Making and freeing carry no arguments and return nothing that is shown, so passing
           // over their member number is enough.
           if (w[at++] != "1") continue;
           const long long v = std::stoll(w[at++]);
           // Both limits are accepted, and a refused value leaves the total alone. Adding 600, 600
           // and 1001 gives 600, 1200 and -1. The wrong translation refuses from 101 on, so one
           // value between 101 and 1000 catches it.
           if (v >= -1000 && v <= 1000) total += v;
           seen += " " + std::to_string(v >= -1000 && v <= 1000 ? total : -1);
         }
         return seen;
       }},
  };
}

// All the rows' C in one source and their translations in one crate: one check for the right
// ones, one for the wrong ones.
TEST_F(RealC, EachKindAgreesWhenRightAndIsCaughtWithATrueCounterexampleWhenWrong) {
  std::string c, right, wrong;
  for (const Row& r : rows()) {
    c += r.c;
    right += r.right;
    wrong += r.wrong;
  }
  // The shared struct is defined once.
  const auto once = [](std::string text, const std::string& part) {
    // Keeps the first occurrence of `part` and erases the later ones; a text without it comes back
    // unchanged. After an erase the rest has moved up, so the search goes on from the same
    // position instead of past it.
    const size_t first = text.find(part);
    if (first == std::string::npos) return text;
    for (size_t at = text.find(part, first + 1); at != std::string::npos; at = text.find(part, at))
      text.erase(at, part.size());
    return text;
  };
  // C refuses a second definition of the struct in one file, and Rust a second type of that name
  // in one module. The first copy stands before all the functions that use it, so it is the one to
  // keep. The repeated includes of standard headers stay, since those may be included more than
  // once.
  c = once(c, "struct point { int32_t x; int32_t y; };\n");
  right = once(right, "#[derive(Clone, Copy, Debug)]\npub struct Point { pub x: i32, pub y: i32 }\n");
  wrong = once(wrong, "#[derive(Clone, Copy, Debug)]\npub struct Point { pub x: i32, pub y: i32 }\n");

  const Findings good = check(c, right);
  // `of` throws for a function without a report line, so a row that the check passed over fails
  // the test too. The reference it returns points into `good`, which has to outlive it.
  for (const Row& r : rows()) {
    const FunctionReport& line = of(good, r.function);
    EXPECT_EQ(line.status, FunctionReport::Status::agrees) << r.kind << ": " << line.line;
  }
  const Findings bad = check(c, wrong);
  for (const Row& r : rows()) {
    const FunctionReport& line = of(bad, r.function);
    SCOPED_TRACE(r.kind + ": " + line.line);
    // These are ASSERTs because what follows reads the lists of differences. A failure leaves the
    // test at once, so the rows after it are not looked at.
    ASSERT_EQ(line.status, FunctionReport::Status::differs);
    ASSERT_FALSE(line.difference_inputs.empty());
    // Every listed counterexample is true: the C gives what this test works out.
    for (size_t k = 0; k < line.difference_inputs.size(); ++k)
      EXPECT_EQ(joined(words(line.c_results[k].text)),
                joined(words(r.truth(line.difference_inputs[k]))))
          << line.differences[k];
    // Each is listed once.
    EXPECT_EQ(std::set<std::string>(line.differences.begin(), line.differences.end()).size(),
              line.differences.size());
  }
  // The wrong translation subtracts in i32, and far-apart coordinates make that panic. A panic
  // counts as the Rust's result for the input, and its message has to reach the line.
  EXPECT_NE(of(bad, "manhattan").line.find("Rust panicked: attempt to subtract with overflow"),
            std::string::npos);
  // The sequence's line names its calls; the sure grouping says nothing of a guess.
  EXPECT_TRUE(of(good, "sum_init").line.starts_with(
      "sum_init \u2192 sum_update* \u2192 sum_final: agrees on 300 inputs"))
      << of(good, "sum_init").line;
  EXPECT_EQ(of(good, "sum_init").line.find("guess"), std::string::npos);
}

// A handle made and used through functions: the Rust may return the struct itself and leave the
// freeing to drop. Functions that take two handles, make one from another, or use one that
// nothing in the file makes each say why they are not checked.
TEST_F(RealC, AHandleIsMadeUsedAndFreedAndWhatDoesNotFitSaysWhy) {
  // Text, Buf and Cell each have a maker, a user and a free and form a sequence. The rest does not
  // fit one: text_equal takes two handles, text_dup makes one from another, `struct other` has no
  // maker, and `struct pair` has a maker but no function that takes it.
  const std::string c =
      "#include <stdlib.h>\n#include <string.h>\n"
      "typedef struct { char *buf; size_t len; } Text;\n"
      "Text *text_new(void) { Text *t = malloc(sizeof *t); t->buf = calloc(1, 1); t->len = 0; "
      "return t; }\n"
      "void text_append(Text *t, const char *s) { size_t n = strlen(s); t->buf = realloc(t->buf, "
      "t->len + n + 1); memcpy(t->buf + t->len, s, n + 1); t->len += n; }\n"
      "size_t text_len(const Text *t) { return t->len; }\n"
      "int text_equal(const Text *a, const Text *b) { return a->len == b->len && memcmp(a->buf, "
      "b->buf, a->len) == 0; }\n"
      "Text *text_dup(const Text *t) { Text *d = text_new(); text_append(d, t->buf); return d; }\n"
      "void text_free(Text *t) { free(t->buf); free(t); }\n"
      "struct other;\nint other_size(struct other *o) { return o != 0; }\n"
      "struct pair { int *a, *b; };\nstruct pair *pair_new(void) { return calloc(1, sizeof(struct "
      "pair)); }\n"
      "typedef struct { char *data; size_t cap; } Buf;\n"
      "Buf *buf_new(size_t cap) { Buf *b = malloc(sizeof *b); b->data = malloc(cap); if (!b->data) "
      "{ free(b); return NULL; } b->cap = cap; return b; }\n"
      "size_t buf_cap(const Buf *b) { return b->cap; }\n"
      "void buf_free(Buf *b) { free(b->data); free(b); }\n"
      "typedef struct { int v; } Cell;\nCell *cell_new(int v) { Cell *c = malloc(sizeof *c); "
      "c->v = v; return c; }\nint cell_get(const Cell *c) { return c->v; }\n"
      "void cell_free(Cell *c) { free(c); }\n";
  // There is no text_free here, since text_new returns the struct itself and dropping it frees it,
  // yet the expected line still names text_free, the C's last step. buf_new has no way to report a
  // refused allocation, unlike the C, which returns NULL.
  const std::string rust =
      "pub struct Text { buf: String }\npub fn text_new() -> Text { Text { buf: String::new() } "
      "}\npub fn text_append(t: &mut Text, s: &str) { t.buf.push_str(s); }\npub fn text_len(t: "
      "&Text) -> usize { t.buf.len() }\npub fn text_equal(a: &Text, b: &Text) -> i32 { (a.buf == "
      "b.buf) as i32 }\npub fn text_dup(t: &Text) -> Text { Text { buf: t.buf.clone() } }\n"
      "pub struct Other;\npub fn other_size(o: &mut Other) -> i32 { 1 }\n"
      "pub struct Pair;\npub fn pair_new() -> Pair { Pair }\n"
      "pub struct Buf { data: Vec<u8> }\npub fn buf_new(cap: usize) -> Box<Buf> { Box::new(Buf { "
      "data: vec![0; cap] }) }\npub fn buf_cap(b: &Buf) -> usize { b.data.len() }\npub fn "
      "buf_free(b: Box<Buf>) { drop(b) }\n"
      // Raw pointers from Box::into_raw, as a skeleton declares them: the free owns its own.
      "pub struct Cell { v: i32 }\npub fn cell_new(v: i32) -> *mut Cell { "
      "Box::into_raw(Box::new(Cell { v })) }\npub fn cell_get(c: *const Cell) -> i32 { unsafe "
      "{ (*c).v } }\npub fn cell_free(c: *mut Cell) { drop(unsafe { Box::from_raw(c) }) }\n";
  const Findings found = check(c, rust);
  const FunctionReport& text = of(found, "text_new");
  EXPECT_TRUE(text.line.starts_with(
      "text_new \u2192 text_append* \u2192 text_len* \u2192 text_free: agrees on 300 inputs"))
      << text.line;
  // One line speaks for the four functions of the sequence. text_equal and text_dup also work on a
  // Text but stand outside it, with lines of their own.
  EXPECT_EQ(text.covers, 4u);
  // Sizes no allocator grants: NULL in the C, a panic or the memory limit in the Rust.
  const FunctionReport& buf = of(found, "buf_new");
  EXPECT_EQ(buf.status, FunctionReport::Status::agrees) << buf.line;
  EXPECT_NE(buf.line.find("inputs make no handle in the C and fail in the Rust, and are not "
                          "counted"),
            std::string::npos)
      << buf.line;
  const FunctionReport& cell = of(found, "cell_new");
  EXPECT_TRUE(cell.line.starts_with("cell_new \u2192 cell_get \u2192 cell_free: agrees"))
      << cell.line;
  // Each text is a part of the reason, searched for anywhere in the line, so the words around it
  // may change without breaking the test.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"text_equal", "it takes or makes a second handle"},
      {"text_dup", "it takes a handle or writes through `t` as well as making a handle"},
      {"other_size",
       "`o` is a `struct other *`, a handle that none of the functions checked with it makes"},
      {"pair_new", "it returns a `struct pair *`, a handle the check compares only through"},
  };
  for (const auto& [name, why] : refused) {
    const FunctionReport& line = of(found, name);
    EXPECT_EQ(line.status, FunctionReport::Status::not_checked) << line.line;
    EXPECT_NE(line.line.find(why), std::string::npos) << line.line;
  }
  // The sequences cover 4 functions for Text, 3 for Buf and 3 for Cell, which makes 10. The 4
  // refused ones above bring the total to 14.
  EXPECT_EQ(found.report.notes.at(0), "Checked 10 of 14 functions.");
}

// A Rust that returns what the C writes through its parameters: Option where the C returns a
// status, a tuple, String or Vec where the C returns the length of its buffer. The C's values are
// shown in the same form: "some ( 12 )", "none", "7 -2", "[ 65 66 ]".
std::vector<Row> returned_rows() {
  // The same kind of table as `rows`, joined in the same way, so the names must differ here too.
  // No row shares a struct with another, which is why the test using it has no repeats to remove.
  return {
      {"Option", "parse_uint",
       "int parse_uint(const char *s, unsigned *out) { unsigned v = 0; int n = 0; if (!*s) return "
       "0; for (; *s; s++) { if (*s < '0' || *s > '9' || ++n > 9) return 0; v = v * 10 + (unsigned)(*s "
       "- '0'); } *out = v; return 1; }\n",
       "pub fn parse_uint(s: &str) -> Option<u32> { if s.is_empty() || s.len() > 9 || "
       "!s.bytes().all(|b| b.is_ascii_digit()) { return None; } s.parse().ok() }\n",
       // Rust's parse takes a leading '+'; the C does not.
       "pub fn parse_uint(s: &str) -> Option<u32> { if s.len() > 9 { return None; } s.parse().ok() "
       "}\n",
       [](const Call& c) {
         std::string s = bytes_of(c[0].token);
         // Cuts the text where a C string ends. Without a NUL `find` gives npos, and substr then
         // keeps the whole text.
         s = s.substr(0, s.find('\0'));
         // The C gives up at the tenth digit, so anything longer than nine characters fails,
         // either there or at an earlier character that is no digit. The largest accepted value,
         // 999999999, therefore fits the unsigned result.
         if (s.empty() || s.size() > 9 ||
             !std::all_of(s.begin(), s.end(), [](char x) { return x >= '0' && x <= '9'; }))
           return std::string("none");
         // Leading zeros vanish in the conversion as they do in the C's sum: "007" gives "some ( 7
         // )".
         return "some ( " + std::to_string(std::stoul(s)) + " )";
       }},
      // Which statuses fail comes from the C's own results: negative ones where it has any...
      {"Option, 0 for success and -1 for failure", "digit_value",
       "int digit_value(const char *s, int *out) { if (s[0] < '0' || s[0] > '9') return -1; *out "
       "= s[0] - '0'; return 0; }\n",
       "pub fn digit_value(s: &str) -> Option<i32> { let b = *s.as_bytes().first()?; "
       "b.is_ascii_digit().then(|| (b - b'0') as i32) }\n",
       // '0' is refused.
       "pub fn digit_value(s: &str) -> Option<i32> { let b = *s.as_bytes().first()?; (b'1'..=b'9')"
       ".contains(&b).then(|| (b - b'0') as i32) }\n",
       [](const Call& c) {
         const std::string s = bytes_of(c[0].token);
         // For an empty text the C reads the terminating NUL, which lies below '0' and is refused;
         // here that case needs its own test. Only the first character matters, so "7x" gives
         // "some ( 7 )".
         if (s.empty() || s[0] < '0' || s[0] > '9') return std::string("none");
         return "some ( " + std::to_string(s[0] - '0') + " )";
       }},
      // ... else 0 or an error code, as the Rust reads it.
      {"Option, 0 for success and an error code", "half_even",
       "int half_even(int x, int *out) { if (x % 2) return 22; *out = x / 2; return 0; }\n",
       "pub fn half_even(x: i32) -> Option<i32> { if x % 2 != 0 { None } else { Some(x / 2) } }\n",
       // Negative numbers are refused.
       "pub fn half_even(x: i32) -> Option<i32> { if x % 2 != 0 || x < 0 { None } else { Some(x / "
       "2) } }\n",
       [](const Call& c) {
         const long long x = std::stoll(c[0].token);
         // The remainder of a negative odd number is -1 and counts as true, so -3 gives "none"
         // while -4 gives "some ( -2 )". The status 22 does not show in the expected text, which
         // says just that there is no value.
         if (x % 2) return std::string("none");
         return "some ( " + std::to_string(x / 2) + " )";
       }},
      {"Result", "hex_digit",
       "int hex_digit(const char *s, int *out) { char c = s[0]; if (c >= '0' && c <= '9') { *out = "
       "c - '0'; return 1; } if (c >= 'a' && c <= 'f') { *out = c - 'a' + 10; return 1; } return "
       "0; }\n",
       "pub fn hex_digit(s: &str) -> Result<i32, String> { match s.bytes().next() { Some(c @ "
       "b'0'..=b'9') => Ok((c - b'0') as i32), Some(c @ b'a'..=b'f') => Ok((c - b'a' + 10) as "
       "i32), _ => Err(String::from(\"not a hex digit\")) } }\n",
       // 'f' is refused.
       "pub fn hex_digit(s: &str) -> Result<i32, String> { match s.bytes().next() { Some(c @ "
       "b'0'..=b'9') => Ok((c - b'0') as i32), Some(c @ b'a'..=b'e') => Ok((c - b'a' + 10) as "
       "i32), _ => Err(String::from(\"not a hex digit\")) } }\n",
       [](const Call& c) {
         const std::string s = bytes_of(c[0].token);
         // An empty text is read as NUL, the character the C finds at s[0]. It lies in neither
         // range and so ends in "err".
         const char x = s.empty() ? 0 : s[0];
         if (x >= '0' && x <= '9') return "ok ( " + std::to_string(x - '0') + " )";
         // Letters count from ten: 'c' gives 2 + 10 = 12. Capitals are outside both ranges, as in
         // the C, and give "err".
         if (x >= 'a' && x <= 'f') return "ok ( " + std::to_string(x - 'a' + 10) + " )";
         // The error stands without its text, because the C's status of 0 has nothing to compare
         // the Rust's message with.
         return std::string("err");
       }},
      {"Option of a tuple", "bounds",
       "#include <stdint.h>\n#include <stddef.h>\nint bounds(const int32_t *xs, size_t n, int32_t "
       "*lo, int32_t *hi) { if (n == 0) return 0; *lo = *hi = xs[0]; for (size_t i = 1; i < n; i++) "
       "{ if (xs[i] < *lo) *lo = xs[i]; if (xs[i] > *hi) *hi = xs[i]; } return 1; }\n",
       "pub fn bounds(xs: &[i32]) -> Option<(i32, i32)> { Some((*xs.iter().min()?, "
       "*xs.iter().max()?)) }\n",
       // The bounds the other way round.
       "pub fn bounds(xs: &[i32]) -> Option<(i32, i32)> { Some((*xs.iter().max()?, "
       "*xs.iter().min()?)) }\n",
       [](const Call& c) {
         const std::vector<long long> xs = elements_of(c[0].token);
         // The C returns 0 for an empty array, which the Rust says with None; what the out-values
         // held before the call does not matter then.
         if (xs.empty()) return std::string("none");
         // Lowest first, in the order of the C's out-parameters: 3, -1 and 7 give "some ( -1 7 )".
         // The wrong translation swaps the two, which shows once an array holds two different
         // values.
         return "some ( " + std::to_string(*std::min_element(xs.begin(), xs.end())) + " " +
                std::to_string(*std::max_element(xs.begin(), xs.end())) + " )";
       }},
      {"tuple", "quotrem",
       "#include <stdint.h>\nvoid quotrem(int32_t a, int32_t b, int32_t *q, int32_t *r) { if (b "
       "== 0) { *q = 0; *r = 0; return; } *q = a / b; *r = a % b; }\n",
       "pub fn quotrem(a: i32, b: i32) -> (i32, i32) { if b == 0 { return (0, 0); } (a / b, a % "
       "b) }\n",
       "pub fn quotrem(a: i32, b: i32) -> (i32, i32) { if b == 0 { return (0, 0); } (a / b, "
       "a.rem_euclid(b)) }\n",
       [](const Call& c) {
         const long long a = std::stoll(c[0].token), b = std::stoll(c[1].token);
         // Unlike divmod in the first table, this C writes zeros for a zero divisor. Having no
         // status, it has a value for each input, so the tuple stands without "some" around it.
         if (b == 0) return std::string("0 0");
         return std::to_string(a / b) + " " + std::to_string(a % b);
       }},
      {"String", "shout",
       "#include <stddef.h>\n#include <string.h>\nsize_t shout(const char *s, char *out, size_t "
       "cap) { size_t n = strlen(s); if (n + 1 > cap) return 0; for (size_t i = 0; i < n; i++) "
       "out[i] = s[i] >= 'a' && s[i] <= 'z' ? (char)(s[i] - 32) : s[i]; out[n] = 0; return n; }\n",
       "pub fn shout(s: &str) -> String { s.to_ascii_uppercase() }\n",
       // 'z' is left as it is.
       "pub fn shout(s: &str) -> String { s.bytes().map(|b| if (b'a'..b'z').contains(&b) { (b - "
       "32) as char } else { b as char }).collect() }\n",
       [](const Call& c) {
         std::string s = bytes_of(c[0].token);
         s = s.substr(0, s.find('\0'));
         std::vector<long long> out;
         // Read as unsigned char so that the bytes of non-ASCII letters stay between 128 and 255,
         // as the bytes of a Rust String are. Only a to z are changed: 'a' (97) becomes 65, and a
         // byte of 195 stays 195.
         for (unsigned char x : s) out.push_back(x >= 'a' && x <= 'z' ? x - 32 : x);
         // Holds the characters the C's return value counts, without the NUL written after them.
         // An empty text gives "[ ]".
         return list(out);
       }},
      {"Vec", "runs",
       "#include <stdint.h>\n#include <stddef.h>\nsize_t runs(const uint8_t *in, size_t n, "
       "uint8_t *out, size_t cap) { size_t w = 0; for (size_t i = 0; i < n;) { size_t j = i; "
       "while (j < n && in[j] == in[i] && j - i < 255) j++; if (w + 2 > cap) return 0; out[w++] = "
       "(uint8_t)(j - i); out[w++] = in[i]; i = j; } return w; }\n",
       "pub fn runs(input: &[u8]) -> Vec<u8> { let mut out = Vec::new(); let mut i = 0; while i < "
       "input.len() { let mut j = i; while j < input.len() && input[j] == input[i] && j - i < 255 "
       "{ j += 1; } out.push((j - i) as u8); out.push(input[i]); i = j; } out }\n",
       // The last run is left out.
       "pub fn runs(input: &[u8]) -> Vec<u8> { let mut out = Vec::new(); let mut i = 0; while i < "
       "input.len() { let mut j = i; while j < input.len() && input[j] == input[i] && j - i < 255 "
       "{ j += 1; } if j < input.len() { out.push((j - i) as u8); out.push(input[i]); } i = j; } "
       "out }\n",
       [](const Call& c) {
         const std::string in = bytes_of(c[0].token);
         std::vector<long long> out;
         // The loop has no step of its own: `i = j` at the end moves to the next run. Since the
         // inner loop takes at least one byte, each round gets further.
         for (size_t i = 0; i < in.size();) {
           // A run ends at 255 so that its length fits one byte: 300 equal bytes are written as a
           // run of 255 and one of 45. "AAB" gives 2 65 1 66.
           size_t j = i;
           while (j < in.size() && in[j] == in[i] && j - i < 255) ++j;
           out.push_back(static_cast<long long>(j - i));
           out.push_back(static_cast<unsigned char>(in[i]));
           i = j;
         }
         return list(out);
       }},
  };
}

TEST_F(RealC, OutValuesTheRustReturnsAreComparedWithWhatTheCWrote) {
  std::string c, right, wrong;
  for (const Row& r : returned_rows()) {
    c += r.c;
    right += r.right;
    wrong += r.wrong;
  }
  // A shape the check does not compare gets a line saying so.
  c += "int parse_flag(const char *s, int *out) { *out = s[0] == 'y'; return 1; }\n";
  // Added to both the right and the wrong crate, so parse_flag has a translation in either check
  // and the reason for not checking it is the `bool` it returns.
  const std::string unsupported =
      "pub fn parse_flag(s: &str) -> bool { s.as_bytes().first() == Some(&b'y') }\n";
  const Findings good = check(c, right + unsupported);
  for (const Row& r : returned_rows()) {
    const FunctionReport& line = of(good, r.function);
    EXPECT_EQ(line.status, FunctionReport::Status::agrees) << r.kind << ": " << line.line;
  }
  const FunctionReport& flag = of(good, "parse_flag");
  EXPECT_EQ(flag.status, FunctionReport::Status::not_checked);
  EXPECT_NE(flag.line.find("returns `bool` in place of the C's out-parameters"),
            std::string::npos)
      << flag.line;

  const Findings bad = check(c, wrong + unsupported);
  for (const Row& r : returned_rows()) {
    const FunctionReport& line = of(bad, r.function);
    SCOPED_TRACE(r.kind + ": " + line.line);
    ASSERT_EQ(line.status, FunctionReport::Status::differs);
    ASSERT_FALSE(line.difference_inputs.empty());
    // Both sides are split and joined again before they are compared, so the spacing of a value
    // does not matter, only its words and their order.
    for (size_t k = 0; k < line.difference_inputs.size(); ++k)
      EXPECT_EQ(joined(words(line.c_results[k].text)),
                joined(words(r.truth(line.difference_inputs[k]))))
          << line.differences[k];
  }
  // The report shows the values as the Rust has them.
  EXPECT_NE(of(bad, "parse_uint").line.find(", Rust Some("), std::string::npos)
      << of(bad, "parse_uint").line;
  // The wrong translation departs only on texts such as "+5", which the C refuses and Rust's parse
  // accepts, so the C's side of the line has to read None.
  EXPECT_NE(of(bad, "parse_uint").line.find(": C None"), std::string::npos)
      << of(bad, "parse_uint").line;
}

TEST_F(RealC, TheFaultsOfReadingRealC) {
  // Each function brings one way in which an input can fail to count or a difference can hide: a
  // conversion that is undefined out of range, a sign the digits must be drawn with, an abort, a
  // two-valued argument and a write past the buffer.
  const std::string c = R"C(#include <stdint.h>
#include <stdlib.h>
#include <stdbool.h>
#include <math.h>
int32_t bucket(double x, double step) { return (int32_t)floor(x / step); }
int32_t bucket_round(double x, double step) { return (int32_t)floor(x / step); }
/* A parser with a sign: the inputs must hold "+". */
int32_t parse_small(const char *s) {
  int neg = 0; int32_t v = 0; int digits = 0;
  while (*s == ' ' || *s == '\t') s++;
  if (*s == '-' || *s == '+') neg = *s++ == '-';
  while (*s >= '0' && *s <= '9' && digits++ < 6) v = v * 10 + (*s++ - '0');
  return neg ? -v : v;
}
int32_t crashes_below(int32_t x) { if (x < 0) abort(); return x; }
int32_t pick(bool b) { return b ? 7 : 3; }
/* One byte too many: a write past the buffer, the C's own fault. */
void mark(uint8_t *out, size_t cap) { for (size_t i = 0; i <= cap; i++) out[i] = 1; }
)C";
  // bucket, crashes_below and mark match the C wherever it has a defined result. bucket_round
  // rounds where the C floors, parse_small does not skip a "+", and pick gives 4 for false where
  // the C gives 3.
  const std::string rust = R"RS(pub fn bucket(x: f64, step: f64) -> i32 { (x / step).floor() as i32 }
pub fn bucket_round(x: f64, step: f64) -> i32 { (x / step).round() as i32 }
pub fn parse_small(s: &str) -> i32 {
    let t = s.trim_start_matches([' ', '\t']);
    let (neg, digits) = match t.strip_prefix('-') { Some(r) => (true, r), None => (false, t) };
    let v: i32 = digits.bytes().take_while(|b| b.is_ascii_digit()).take(6).fold(0, |v, b| v * 10 + (b - b'0') as i32);
    if neg { -v } else { v }
}
pub fn crashes_below(x: i32) -> i32 { x }
pub fn pick(b: bool) -> i32 { if b { 7 } else { 4 } }
pub fn mark(out: &mut [u8]) { out.fill(1); }
)RS";
  const Findings f = check(c, rust);
  // Out of range conversions are undefined in the C: listed, never counted as differences.
  const FunctionReport& right = of(f, "bucket");
  // The line agrees although some inputs were set aside, and it has to say so and why: the test
  // looks for the count's wording and for the sanitizer's own message.
  EXPECT_EQ(right.status, FunctionReport::Status::agrees) << right.line;
  EXPECT_NE(right.line.find("undefined in the C and not counted"), std::string::npos) << right.line;
  EXPECT_NE(right.line.find("outside the range of representable values"), std::string::npos)
      << right.line;
  // …and they do not hide the real difference of rounding for flooring.
  const FunctionReport& wrong = of(f, "bucket_round");
  ASSERT_EQ(wrong.status, FunctionReport::Status::differs) << wrong.line;
  for (size_t k = 0; k < wrong.difference_inputs.size(); ++k) {
    double x, step;
    // A double travels as its 64 bits in hex, and memcpy puts those bits into a double without
    // converting the number: 3ff0000000000000 gives 1.0.
    const std::uint64_t xb = std::stoull(wrong.difference_inputs[k][0].token, nullptr, 16);
    const std::uint64_t sb = std::stoull(wrong.difference_inputs[k][1].token, nullptr, 16);
    std::memcpy(&x, &xb, 8);
    std::memcpy(&step, &sb, 8);
    // The cast to int32_t is in range for the inputs listed here, because those for which the C's
    // own conversion is undefined are kept out of the differences. Input that broke this would
    // make the cast undefined in the test as well.
    EXPECT_EQ(wrong.c_results[k].text, std::to_string(static_cast<std::int32_t>(std::floor(x / step))))
        << wrong.differences[k];
  }
  // The forgotten "+" is found from the digit strings, whatever the seed.
  const FunctionReport& parse = of(f, "parse_small");
  ASSERT_EQ(parse.status, FunctionReport::Status::differs) << parse.line;
  EXPECT_NE(parse.differences.front().find("+"), std::string::npos) << parse.line;
  // Negative values abort the C, so they are left out rather than held against the Rust, which
  // returns them unchanged.
  EXPECT_NE(of(f, "crashes_below").line.find("inputs crash or hang the C and are not counted"),
            std::string::npos)
      << of(f, "crashes_below").line;
  // Two inputs drawn 300 times: each counterexample once.
  const FunctionReport& pick = of(f, "pick");
  ASSERT_EQ(pick.status, FunctionReport::Status::differs);
  // True gives 7 on both sides, so false is the single input that differs, and the whole list can
  // be compared with one entry.
  EXPECT_EQ(pick.differences, std::vector<std::string>{"pick(false): C 3, Rust 4"});
  const FunctionReport& mark = of(f, "mark");
  // The loop writes at index cap for any size, zero included, so no input is left to compare. A
  // function without a counted input must read as not checked, not as agreeing.
  EXPECT_EQ(mark.status, FunctionReport::Status::not_checked) << mark.line;
  EXPECT_NE(mark.line.find("300 inputs make the C write past the end of its buffer and are not "
                           "counted"),
            std::string::npos)
      << mark.line;
}

// The original compiled where it came from: a header beside it; pasted, the header is named.
TEST_F(RealC, AHeaderBesideTheOpenedFileIsFoundAndAPastedTextSaysToOpenIt) {
  TempDir folder;
  write_file(folder / "scale.h", "#define FACTOR 3\nstruct pair { int a; int b; };\n");
  // The function needs both the macro and the struct from the header, so it cannot be read until
  // the header is found.
  const std::string c = "#include \"scale.h\"\nint scaled(struct pair p) { return FACTOR * (p.a - p.b); }\n";
  write_file(folder / "scale.c", c);
  const std::string rust =
      "pub struct Pair { pub a: i32, pub b: i32 }\npub fn scaled(p: Pair) -> i32 { 3 * (p.a - p.b) }\n";
  // The same text with no folder given. The reason stands in the summary, for the whole check and
  // not for one function.
  const Findings pasted = check(c, rust);
  EXPECT_EQ(pasted.report.summary,
            "Behaviour: not checked \u2014 the original includes \"scale.h\", which a pasted text "
            "does not bring: open the file instead of pasting it, so its folder comes with it.");
  CheckOptions options;
  // Tells the check which file the text came from; the C text handed over is the same as before,
  // so the folder alone makes the difference.
  set_source_file(options, folder / "scale.c");
  const Findings opened = check(c, rust, options);
  EXPECT_EQ(of(opened, "scaled").status, FunctionReport::Status::agrees) << of(opened, "scaled").line;
  // With coordinates near the limits the subtraction or the multiplication overflows int, which C
  // leaves undefined. Those inputs are reported as such and do not stop the function from
  // agreeing.
  EXPECT_NE(of(opened, "scaled").line.find("undefined in the C"), std::string::npos);
}

// A project's crate: functions and structs in other files of it, called by their paths, and only
// the functions asked for.
TEST_F(RealC, FunctionsInOtherFilesOfTheCrateAreCalledByTheirPaths) {
  // left_out has no Rust function and is not among the names asked for, so it must get no line at
  // all instead of one saying it was not checked.
  const std::string c = R"C(struct pt { int a; int b; };
int parse_line(int x) { return x * 2; }
int pt_sum(const struct pt *p) { return p->a / 2 + p->b / 2; }
int left_out(int x) { return x; }
int halve(int x, int *out) { if (x % 2) return 0; *out = x / 2; return 1; }
)C";
  CheckOptions options;
  // Each entry is a file's path in the crate and its text. The two modules use the two layouts
  // Rust allows, src/parse.rs and src/num/mod.rs.
  options.rust_files = {{"src/parse.rs",
                         "pub struct Pt { pub a: i32, pub b: i32 }\n"
                         "pub fn parse_line(x: i32) -> i32 { x.wrapping_mul(2) }\n"
                         "pub fn pt_sum(p: &Pt) -> i32 { p.a / 2 + p.b / 2 }\n"},
                        {"src/num/mod.rs",
                         "pub fn halve(x: i32) -> Option<i32> { (x % 2 == 0).then(|| x / 2) }\n"}};
  // Goes from the C function's name to its path inside the crate. Without the module in front, a
  // call from the crate's root would not find the function.
  options.rust_paths = {{"parse_line", "parse::parse_line"},
                        {"pt_sum", "parse::pt_sum"},
                        {"halve", "num::halve"}};
  options.only = {"parse_line", "pt_sum", "halve"};
  // The root file does nothing but declare the two modules, so whatever is called has to be
  // reached through the paths above.
  const Findings f = check(c, "pub mod parse;\npub mod num;\n", options);
  // Three lines for four C functions shows that `only` was kept to. It is an ASSERT with the
  // summary attached because the lookups below would throw if a line were absent.
  ASSERT_EQ(f.report.functions.size(), 3u) << f.report.summary;
  EXPECT_EQ(of(f, "parse_line").status, FunctionReport::Status::agrees) << of(f, "parse_line").line;
  EXPECT_EQ(of(f, "pt_sum").status, FunctionReport::Status::agrees) << of(f, "pt_sum").line;
  // A module's function that returns its out-value is found in its module's file.
  EXPECT_EQ(of(f, "halve").status, FunctionReport::Status::agrees) << of(f, "halve").line;
}

// One input or many: the words agree with the count.
TEST(ReportLines, CountsOfInputsTheCDoesNotFinishReadAsEnglish) {
  CFunction f;
  f.name = f.call = "f";
  f.params.push_back({"x", {}, {}, false});
  // The calls and the ids run side by side, and the outcomes of both programs are looked up under
  // those ids, so the two lists must have the same length and order.
  const std::vector<Call> calls = {{{"1", "1"}}, {{"2", "2"}}, {{"3", "3"}}};
  const std::vector<std::string> ids = {"0", "1", "2"};
  const Outcome ok{Outcome::Kind::value, "1"};
  const Outcome crash{Outcome::Kind::crash, "134"};
  const Outcome overflow{Outcome::Kind::overflow, ""};
  // The Rust side has an outcome for id 0 alone: the inputs on which the C crashes or overflows
  // are set aside first, so a missing Rust result for them is no difference.
  EXPECT_EQ(compare(f, calls, ids, {{"0", ok}, {"1", crash}, {"2", overflow}}, {{"0", ok}}).line,
            "f: agrees on 1 input; 1 input crashes or hangs the C and is not counted; 1 input "
            "makes the C write past the end of its buffer and is not counted");
  // The same three calls with two crashes, to see the plural: "inputs crash" and "are" in place of
  // "input crashes" and "is".
  EXPECT_EQ(compare(f, calls, ids, {{"0", ok}, {"1", crash}, {"2", crash}}, {{"0", ok}}).line,
            "f: agrees on 1 input; 2 inputs crash or hang the C and are not counted");
}

TEST(CompileCommands, IncludePathsDefinesAndTheStandardOfTheFilesEntry) {
  TempDir tmp;
  fs::create_directories(tmp / "src" / "deep");
  write_file(tmp / "src" / "deep" / "a.c", "int a;\n");
  // The folder's own path goes into the entries because their file names and include paths are
  // relative to `directory`. The entry for a.c comes second, so taking the first one without
  // looking at the file name would fail the first expectation.
  write_file(tmp / "compile_commands.json",
             R"([{"directory": ")" + tmp.path().string() +
                 R"(", "file": "src/other.c", "command": "cc -Iinc -DOTHER -c src/other.c"},
                 {"directory": ")" + tmp.path().string() +
                 R"(", "file": "src/deep/a.c", "command": "cc -I inc -I'/opt/with space' -DLEVEL=2 -UNDEBUG -std=c99 -O2 -c src/deep/a.c"}])");
  // The options keep the command's order. Both `-Iinc` and `-I inc` come out as two words, a
  // relative folder is joined to `directory`, and the quoted path stays one word without its
  // quotes. The -O2, the -c and the source file itself are left out.
  EXPECT_EQ(compile_args_for(tmp / "src" / "deep" / "a.c"),
            (std::vector<std::string>{"-I", (tmp / "inc").string(), "-I", "/opt/with space",
                                      "-DLEVEL=2", "-UNDEBUG", "-std=c99"}));
  // A file without an entry of its own is built like the first.
  write_file(tmp / "src" / "b.c", "int b;\n");
  // b.c is in no entry, so it gets the options of other.c, the first one listed, and none of
  // a.c's, such as its LEVEL or its standard.
  EXPECT_EQ(compile_args_for(tmp / "src" / "b.c"),
            (std::vector<std::string>{"-I", (tmp / "inc").string(), "-DOTHER"}));
  TempDir none;
  write_file(none / "c.c", "int c;\n");
  // A folder without a compile_commands.json gives no options, which is an ordinary result and not
  // an error.
  EXPECT_TRUE(compile_args_for(none / "c.c").empty());
}

// Code as it is found: a .c with its .h, a context API, out-parameters, text with a length.
TEST_F(RealC, ALibraryWithItsHeaderIsCheckedFromItsFolder) {
  const fs::path folder = fs::path(TARNWICK_BEHAVIOUR_FIXTURES) / "tally";
  const std::string c = testing::read_file(folder / "tally.c");
  const std::string rust = testing::read_file(folder / "tally.rs");
  // Stops when a fixture reads as empty, since the loop over the report's functions would pass
  // without looking at anything if there were none.
  ASSERT_FALSE(c.empty() || rust.empty());
  CheckOptions options;
  // The source is read from the fixtures but handed over as text, so its folder has to be named
  // for tally.h to be found beside it.
  set_source_file(options, folder / "tally.c");
  const Findings f = check(c, rust, options);
  for (const FunctionReport& r : f.report.functions)
    EXPECT_EQ(r.status, FunctionReport::Status::agrees) << r.line;
  // Guards the next line: front() on an empty vector is undefined.
  ASSERT_FALSE(f.report.notes.empty());
  // Together with the loop above, this makes sure that no function was dropped: each line agrees,
  // and the lines cover all six.
  EXPECT_EQ(f.report.notes.front(), "Checked 6 of 6 functions.");
  EXPECT_TRUE(of(f, "tally_init").line.starts_with(
      "tally_init \u2192 tally_update* \u2192 tally_final: agrees on "))
      << of(f, "tally_init").line;
}

}  // namespace
}  // namespace tarnwick::behaviour
