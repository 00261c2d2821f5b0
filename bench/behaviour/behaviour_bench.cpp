// What the behaviour check costs beyond building its two programs, in one scratch crate: 5
// functions of scalars, then a file of 20 functions of real C's shapes (byte slices, buffers,
// out-parameters, structs and a context API checked as call sequences), 1,000 inputs each.
// Each round edits the Rust a little (so both programs are built again, as after a real
// translation), runs the whole check, then times the two builds alone, run side by side as the
// check runs them. Prints the medians and the difference.
// Goals: the check adds at most 1 second to the builds for the 5, at most 2 for the 20.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <vector>

#include "behaviour/check.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "support/files.h"
#include "translate/translate.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Odd on purpose of the arithmetic below: with 5 sorted times, index 5 / 2 = 2 is the true middle
// one, while an even count would give the upper of the two middle times.
constexpr int ROUNDS = 5;

// Each function needs a partner of the same name and the same results in RUST, since measure gives
// up when the warm-up finds one that does not agree. Unsigned arithmetic wraps here:
// wrap_add(4294967295, 1) is 0, and checksum keeps only the low 16 bits of its sum.
const std::string C = R"C(#include <stdint.h>
#include <stddef.h>
#include <math.h>
uint32_t wrap_add(uint32_t a, uint32_t b) { return a + b; }
int32_t clamp_percent(int32_t v) { return v < 0 ? 0 : v > 100 ? 100 : v; }
uint32_t djb2(const char *s) { uint32_t h = 5381; while (*s) h = h * 33 + (unsigned char)*s++; return h; }
uint16_t checksum(const uint8_t *data, size_t n) { uint16_t s = 0; for (size_t i = 0; i < n; i++) s += data[i]; return s; }
double round_half(double x) { return floor(x + 0.5); }
)C";

// The wrapping calls carry C's unsigned behaviour over; a plain + or * would panic on overflow in
// a build with overflow checks. For "a", djb2 gives 5381 * 33 + 97 = 177670 on both sides. A &str
// has no terminating zero, so the fold simply ends where the C loop meets its zero byte.
const std::string RUST = R"RS(pub fn wrap_add(a: u32, b: u32) -> u32 { a.wrapping_add(b) }
pub fn clamp_percent(v: i32) -> i32 { v.clamp(0, 100) }
pub fn djb2(s: &str) -> u32 { s.bytes().fold(5381u32, |h, c| h.wrapping_mul(33).wrapping_add(c as u32)) }
pub fn checksum(data: &[u8]) -> u16 { data.iter().fold(0u16, |s, &b| s.wrapping_add(b as u16)) }
pub fn round_half(x: f64) -> f64 { (x + 0.5).floor() }
)RS";

// The three sum_ functions share one context and mean something only in order: init sets a = 1 and
// b = 0, an update with the single byte 5 makes both 6, and final returns (6 << 16) | 6 = 393222.
// The casts to uint32_t in prefix_sums and scale make overflow wrap, where signed overflow would
// be undefined; midpoint and cross widen to 64 bits for the same reason.
const std::string C20 = R"C(#include <stdint.h>
#include <stddef.h>
#include <math.h>
typedef struct { uint32_t a, b; } sum_ctx;
struct point { int32_t x; int32_t y; };
void sum_init(sum_ctx *c) { c->a = 1; c->b = 0; }
void sum_update(sum_ctx *c, const unsigned char *data, size_t n) { for (size_t i = 0; i < n; i++) { c->a = (c->a + data[i]) % 65521; c->b = (c->b + c->a) % 65521; } }
uint32_t sum_final(sum_ctx *c) { return (c->b << 16) | c->a; }
uint16_t fletcher16(const char *buf, size_t len) { uint32_t a = 0, b = 0; for (size_t i = 0; i < len; i++) { a += (unsigned char)buf[i]; b += a; } return (uint16_t)(((b % 255) << 8) | (a % 255)); }
size_t count_spaces(const char *s, size_t n) { size_t k = 0; for (size_t i = 0; i < n; i++) k += s[i] == ' '; return k; }
size_t hex_encode(const uint8_t *in, size_t n, char *out, size_t cap) { static const char d[] = "0123456789abcdef"; if (cap < 2 * n) return 0; for (size_t i = 0; i < n; i++) { out[2 * i] = d[in[i] >> 4]; out[2 * i + 1] = d[in[i] & 15]; } return 2 * n; }
void prefix_sums(int32_t *xs, size_t n) { for (size_t i = 1; i < n; i++) xs[i] = (int32_t)((uint32_t)xs[i] + (uint32_t)xs[i - 1]); }
int divmod(int32_t a, int32_t b, int32_t *q, int32_t *r) { if (b == 0) return 0; *q = a / b; *r = a % b; return 1; }
void minmax(const int32_t *xs, size_t n, int32_t *lo, int32_t *hi) { if (n == 0) return; *lo = *hi = xs[0]; for (size_t i = 1; i < n; i++) { if (xs[i] < *lo) *lo = xs[i]; if (xs[i] > *hi) *hi = xs[i]; } }
int64_t manhattan(struct point a, struct point b) { int64_t dx = (int64_t)a.x - b.x, dy = (int64_t)a.y - b.y; return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy); }
struct point midpoint(struct point a, struct point b) { struct point m; m.x = (int32_t)(((int64_t)a.x + b.x) / 2); m.y = (int32_t)(((int64_t)a.y + b.y) / 2); return m; }
int64_t cross(const struct point *a, const struct point *b) { return (int64_t)a->x * b->y - (int64_t)a->y * b->x; }
void scale(struct point *p, int32_t k) { p->x = (int32_t)((uint32_t)p->x * (uint32_t)k); p->y = (int32_t)((uint32_t)p->y * (uint32_t)k); }
uint32_t djb2(const char *s) { uint32_t h = 5381; while (*s) h = h * 33 + (unsigned char)*s++; return h; }
uint32_t wrap_add(uint32_t a, uint32_t b) { return a + b; }
int32_t clamp_percent(int32_t v) { return v < 0 ? 0 : v > 100 ? 100 : v; }
int32_t bucket(double x, double step) { return (int32_t)floor(x / step); }
size_t to_upper(const char *in, size_t len, char *out, size_t cap) { size_t n = len < cap ? len : cap; for (size_t i = 0; i < n; i++) out[i] = (in[i] >= 'a' && in[i] <= 'z') ? (char)(in[i] - 32) : in[i]; return n; }
void swap_ints(int32_t *a, int32_t *b) { int32_t t = *a; *a = *b; *b = t; }
int64_t sum_array(const int32_t *xs, size_t n) { int64_t s = 0; for (size_t i = 0; i < n; i++) s += xs[i]; return s; }
)C";

// A pointer and its length become one slice, so the length comes from len(). The early exits must
// match the C: divmod with b == 0 and minmax of an empty slice leave their out-parameters
// untouched, and hex_encode returns 0 when the output is shorter than twice the input. Division
// truncates toward zero in both languages, so a midpoint of -3 and 0 is -1 on each side.
const std::string RUST20 = R"RS(pub struct SumCtx { pub a: u32, pub b: u32 }
#[derive(Clone, Copy)]
pub struct Point { pub x: i32, pub y: i32 }
pub fn sum_init(c: &mut SumCtx) { c.a = 1; c.b = 0; }
pub fn sum_update(c: &mut SumCtx, data: &[u8]) { for &x in data { c.a = (c.a + x as u32) % 65521; c.b = (c.b + c.a) % 65521; } }
pub fn sum_final(c: &mut SumCtx) -> u32 { (c.b << 16) | c.a }
pub fn fletcher16(buf: &[u8]) -> u16 { let (mut a, mut b) = (0u32, 0u32); for &x in buf { a += x as u32; b += a; } (((b % 255) << 8) | (a % 255)) as u16 }
pub fn count_spaces(s: &str) -> usize { s.bytes().filter(|&b| b == b' ').count() }
pub fn hex_encode(input: &[u8], out: &mut [u8]) -> usize { const D: &[u8] = b"0123456789abcdef"; if out.len() < 2 * input.len() { return 0; } for (i, &b) in input.iter().enumerate() { out[2 * i] = D[(b >> 4) as usize]; out[2 * i + 1] = D[(b & 15) as usize]; } 2 * input.len() }
pub fn prefix_sums(xs: &mut [i32]) { for i in 1..xs.len() { xs[i] = xs[i].wrapping_add(xs[i - 1]); } }
pub fn divmod(a: i32, b: i32, q: &mut i32, r: &mut i32) -> i32 { if b == 0 { return 0; } *q = a / b; *r = a % b; 1 }
pub fn minmax(xs: &[i32], lo: &mut i32, hi: &mut i32) { if let (Some(a), Some(b)) = (xs.iter().min(), xs.iter().max()) { *lo = *a; *hi = *b; } }
pub fn manhattan(a: Point, b: Point) -> i64 { (a.x as i64 - b.x as i64).abs() + (a.y as i64 - b.y as i64).abs() }
pub fn midpoint(a: Point, b: Point) -> Point { Point { x: ((a.x as i64 + b.x as i64) / 2) as i32, y: ((a.y as i64 + b.y as i64) / 2) as i32 } }
pub fn cross(a: &Point, b: &Point) -> i64 { a.x as i64 * b.y as i64 - a.y as i64 * b.x as i64 }
pub fn scale(p: &mut Point, k: i32) { p.x = p.x.wrapping_mul(k); p.y = p.y.wrapping_mul(k); }
pub fn djb2(s: &str) -> u32 { s.bytes().fold(5381u32, |h, c| h.wrapping_mul(33).wrapping_add(c as u32)) }
pub fn wrap_add(a: u32, b: u32) -> u32 { a.wrapping_add(b) }
pub fn clamp_percent(v: i32) -> i32 { v.clamp(0, 100) }
pub fn bucket(x: f64, step: f64) -> i32 { (x / step).floor() as i32 }
pub fn to_upper(input: &[u8], out: &mut [u8]) -> usize { let n = input.len().min(out.len()); for i in 0..n { out[i] = input[i].to_ascii_uppercase(); } n }
pub fn swap_ints(a: &mut i32, b: &mut i32) { std::mem::swap(a, b); }
pub fn sum_array(xs: &[i32]) -> i64 { xs.iter().map(|&x| x as i64).sum() }
)RS";

// Reads the steady clock, so a change of the system's time during a build cannot distort a figure.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}
// Sorts its own copy, leaving the caller's times in round order. The list must not be empty, as
// v[0] would then be read. Times of 1.9, 1.2 and 1.5 give 1.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns 1 so that a caller can report and leave in one statement; main passes that value on as
// the exit status.
int fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

// Times the check of `c` against `rust` and the two builds alone; prints the figures.
int measure(const std::string& what, const std::string& c, const std::string& rust,
            double goal) {
  // Declared before the crate and the checker, so it is destroyed after them. Each call of measure
  // gets its own folder, which keeps the 20-function figures from reusing what the 5-function
  // crate built.
  tarnwick::testing::TempDir tmp;
  translate::TranslateConfig config;
  config.scratch_dir = tmp / "cache" / "tarnwick_check";
  const std::optional<std::string> cargo = translate::find_cargo();
  if (!cargo) return fail("no cargo");
  Result<translate::ScratchCrate> crate = translate::new_scratch_crate(config);
  if (!crate) return fail(crate.error());
  Result<translate::Checker> checker = translate::scratch_checker(config, *cargo, crate.value());
  if (!checker) return fail(checker.error());
  // The build-only run below dereferences this sandbox, so its presence has to be settled here.
  if (!checker.value().sandbox)
    return fail("no sandbox here: " + checker.value().unconfined_because.why);
  // Left at the defaults. The "1,000 inputs" in the printed lines is fixed text, so a change of
  // the input budget needs a change there too.
  behaviour::CheckOptions options;

  // Warm-up: the toolchain and the compilers are read once before timing starts.
  behaviour::Findings warm =
      behaviour::check_behaviour(checker.value(), crate.value(), c, rust, options);
  std::printf("%s\n", warm.report.summary.c_str());
  // A disagreement ends the measurement before any round is timed, so the figures describe checks
  // of functions that agree.
  for (const auto& f : warm.report.functions)
    if (f.status != behaviour::FunctionReport::Status::agrees) return fail(f.line);

  // The C build timed below compiles c_driver.c from this folder and nothing here writes that
  // file, so a check has to run before the builds are timed alone.
  const fs::path dir = crate.value().dir() / "behaviour";
  std::vector<double> checks, builds;
  for (int round = 0; round < ROUNDS; ++round) {
    // A trailing comment changes the file's text but not what the functions do, so the warm-up's
    // agreement still holds and the findings of the timed check can be dropped.
    const std::string edited = rust + "// round " + std::to_string(round) + "\n";
    auto start = Clock::now();
    behaviour::check_behaviour(checker.value(), crate.value(), c, edited, options);
    checks.push_back(seconds_since(start));

    // The same two builds alone, after the same kind of edit.
    if (!crate.value().write("src/lib.rs", rust + "// again " + std::to_string(round) + "\n"))
      return fail("lib.rs could not be written");
    // Restarted after lib.rs is written, so the builds' time leaves out that write.
    start = Clock::now();
    // The async policy forces a thread of its own; the default one may put the work off until
    // get(), which would run the builds one after the other and inflate the time being subtracted.
    auto c_build = std::async(std::launch::async, [&] {
      return platform::run_process(
          "cc", {"-std=gnu17", "-O0", "-w", "-fsanitize=undefined,float-cast-overflow",
                 "-fno-sanitize-recover=undefined,float-cast-overflow", "-o",
                 (dir / "c_driver").string(), (dir / "c_driver.c").string(), "-lm"});
    });
    // The command comes back as one list with the program first, hence the split into cmd[0] and
    // the rest when it is run.
    const std::vector<std::string> cmd =
        platform::confined_command(*checker.value().sandbox, checker.value().cargo.string(),
                                   {"build", "--example", "tarnwick_driver", "--quiet"});
    // (The check builds and runs its driver in one sandboxed run; here it is only built.)
    const auto rust_build =
        platform::run_process(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
    // Waits for the C compiler before the clock is read, so the time is that of the slower build:
    // 0.4 s for C beside 1.1 s for Rust counts as about 1.1 s, not 1.5 s.
    const auto c_done = c_build.get();
    builds.push_back(seconds_since(start));
    // A build that fails early would look fast and make the check seem to add more, so one failure
    // discards the whole measurement. Each result is tested before its exit code is read.
    if (!rust_build || rust_build.value().exit_code != 0 || !c_done ||
        c_done.value().exit_code != 0)
      return fail("a build failed");
  }
  std::printf("behaviour check of %s x 1,000 inputs, per round:", what.c_str());
  for (double t : checks) std::printf(" %.2f", t);
  std::printf(" s\nthe two builds alone (side by side), per round:    ");
  for (double t : builds) std::printf(" %.2f", t);
  // The figure printed is the difference of the two medians, not the median of each round's
  // difference: 2.60 s and 1.90 s give 0.70 s added and a ratio of 1.37.
  const double median_check = median(checks), median_builds = median(builds);
  std::printf(
      " s\nmedian check %.2f s, median builds %.2f s: the check adds %.2f s (ratio %.2f; "
      "goal: adds at most %.0f s)\n",
      median_check, median_builds, median_check - median_builds, median_check / median_builds,
      goal);
  // The goal is only printed, never compared, so 0 says that the measurement finished, not that
  // the goal was met.
  return 0;
}

}  // namespace

int main() {
  // A failure here skips the longer set; the last argument is the goal in seconds.
  if (const int failed = measure("5 functions", C, RUST, 1)) return failed;
  return measure("20 functions (buffers, structs, a context API)", C20, RUST20, 2);
}
