// What the behaviour check costs beyond building its two programs: 5 functions, 1,000 inputs
// each, in one scratch crate. Each round edits the Rust a little (so both programs are built
// again, as after a real translation), runs the whole check, then times the two builds alone,
// run side by side as the check runs them. Prints the medians and the difference.
// Goal: the check adds at most 1 second to the builds.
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

constexpr int ROUNDS = 5;

const std::string C = R"C(#include <stdint.h>
#include <stddef.h>
#include <math.h>
uint32_t wrap_add(uint32_t a, uint32_t b) { return a + b; }
int32_t clamp_percent(int32_t v) { return v < 0 ? 0 : v > 100 ? 100 : v; }
uint32_t djb2(const char *s) { uint32_t h = 5381; while (*s) h = h * 33 + (unsigned char)*s++; return h; }
uint16_t checksum(const uint8_t *data, size_t n) { uint16_t s = 0; for (size_t i = 0; i < n; i++) s += data[i]; return s; }
double round_half(double x) { return floor(x + 0.5); }
)C";

const std::string RUST = R"RS(pub fn wrap_add(a: u32, b: u32) -> u32 { a.wrapping_add(b) }
pub fn clamp_percent(v: i32) -> i32 { v.clamp(0, 100) }
pub fn djb2(s: &str) -> u32 { s.bytes().fold(5381u32, |h, c| h.wrapping_mul(33).wrapping_add(c as u32)) }
pub fn checksum(data: &[u8]) -> u16 { data.iter().fold(0u16, |s, &b| s.wrapping_add(b as u16)) }
pub fn round_half(x: f64) -> f64 { (x + 0.5).floor() }
)RS";

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

}  // namespace

int main() {
  tarnwick::testing::TempDir tmp;
  translate::TranslateConfig config;
  config.scratch_dir = tmp / "cache" / "tarnwick_check";
  const std::optional<std::string> cargo = translate::find_cargo();
  if (!cargo) return fail("no cargo");
  Result<translate::ScratchCrate> crate = translate::new_scratch_crate(config);
  if (!crate) return fail(crate.error());
  Result<translate::Checker> checker = translate::scratch_checker(config, *cargo, crate.value());
  if (!checker) return fail(checker.error());
  if (!checker.value().sandbox)
    return fail("no sandbox here: " + checker.value().unconfined_because.why);
  behaviour::CheckOptions options;

  // Warm-up: the toolchain and the compilers are read once before timing starts.
  behaviour::Findings warm =
      behaviour::check_behaviour(checker.value(), crate.value(), C, RUST, options);
  std::printf("%s\n", warm.report.summary.c_str());
  for (const auto& f : warm.report.functions)
    if (f.status != behaviour::FunctionReport::Status::agrees) return fail(f.line);

  const fs::path dir = crate.value().dir() / "behaviour";
  std::vector<double> checks, builds;
  for (int round = 0; round < ROUNDS; ++round) {
    const std::string rust = RUST + "// round " + std::to_string(round) + "\n";
    auto start = Clock::now();
    behaviour::check_behaviour(checker.value(), crate.value(), C, rust, options);
    checks.push_back(seconds_since(start));

    // The same two builds alone, after the same kind of edit.
    if (!crate.value().write("src/lib.rs", RUST + "// again " + std::to_string(round) + "\n"))
      return fail("lib.rs could not be written");
    start = Clock::now();
    auto c_build = std::async(std::launch::async, [&] {
      return platform::run_process(
          "cc",
          {"-std=gnu17", "-O0", "-w", "-fsanitize=undefined", "-fno-sanitize-recover=undefined",
           "-o", (dir / "c_driver").string(), (dir / "c_driver.c").string(), "-lm"});
    });
    const std::vector<std::string> cmd =
        platform::confined_command(*checker.value().sandbox, checker.value().cargo.string(),
                                   {"build", "--example", "tarnwick_driver", "--quiet"});
    // (The check builds and runs its driver in one sandboxed run; here it is only built.)
    const auto rust_build =
        platform::run_process(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
    const auto c_done = c_build.get();
    builds.push_back(seconds_since(start));
    if (!rust_build || rust_build.value().exit_code != 0 || !c_done ||
        c_done.value().exit_code != 0)
      return fail("a build failed");
  }
  std::printf("behaviour check of 5 functions x 1,000 inputs, per round:");
  for (double t : checks) std::printf(" %.2f", t);
  std::printf(" s\nthe two builds alone (side by side), per round:    ");
  for (double t : builds) std::printf(" %.2f", t);
  const double c = median(checks), b = median(builds);
  std::printf(
      " s\nmedian check %.2f s, median builds %.2f s: the check adds %.2f s (ratio %.2f; "
      "goal: adds at most 1 s)\n",
      c, b, c - b, c / b);
  return 0;
}
