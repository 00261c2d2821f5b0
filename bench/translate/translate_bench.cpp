// Times a translation that needs five checks against a local model that answers at once, and
// the same five `cargo check --quiet` runs on the same drafts done directly, without a sandbox.
// The loop, its sandbox included, should cost little more than the bare checks
// (goal: ratio <= 1.10). Also times one sandboxed check against one bare check, and the five
// sandboxed checks of a translation in a fresh scratch crate (made, checked, removed) against
// the same in one crate kept for every run (goal: ratio <= 1.10).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/process.h"
#include "translate/prompts.h"
#include "translate/test_support.h"
#include "translate/toolchain.h"
#include "translate/translate.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::translate;
using Clock = std::chrono::steady_clock;

constexpr int REPEATS = 7;

// Four drafts that fail, then one that passes: five checks.
std::vector<std::string> drafts() {
  std::vector<std::string> d;
  for (int i = 0; i < 4; ++i)
    d.push_back("pub fn value() -> i32 {\n    \"draft " + std::to_string(i) + "\"\n}\n");
  d.push_back("pub fn value() -> i32 {\n    4\n}\n");
  return d;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A bare `cargo check --quiet` in the crate's folder: no sandbox, nothing around it.
void check(const std::string& cargo, const std::filesystem::path& crate) {
  platform::ProcessOptions options;
  options.cwd = crate;
  options.keep_stdout = false;
  if (!platform::run_process(cargo, {"check", "--quiet"}, options)) {
    std::fprintf(stderr, "cargo did not start\n");
    std::exit(1);
  }
}

void sandboxed_check(const Checker& checker, const std::filesystem::path& crate) {
  Result<CheckResult> r = run_check(checker, crate);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    std::exit(1);
  }
}

double direct_run(const std::string& cargo, const std::filesystem::path& crate,
                  const std::vector<std::string>& ds) {
  const auto start = Clock::now();
  tarnwick::testing::write_file(crate / "Cargo.toml", std::string(SCRATCH_CARGO_TOML));
  tarnwick::testing::write_file(crate / "Cargo.lock", std::string(SCRATCH_CARGO_LOCK));
  tarnwick::testing::write_file(crate / "src" / "lib.rs", "");
  std::filesystem::create_directories(crate / "target");
  for (const std::string& d : ds) {
    tarnwick::testing::write_file(crate / "src" / "lib.rs", d);
    check(cargo, crate);
  }
  return seconds_since(start);
}

double loop_run(const TranslateConfig& config) {
  const auto start = Clock::now();
  const Result<std::string> r =
      tarnwick::translate::translate(config, "int value(void) { return 4; }", "local", "C/C++");
  const double t = seconds_since(start);
  if (!r) {
    std::fprintf(stderr, "translation failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  return t;
}

// The five checks of a translation, sandboxed, in `crate`.
void five_checks(const TranslateConfig& config, const std::string& cargo, ScratchCrate& crate,
                 const std::vector<std::string>& ds) {
  const Result<Checker> checker = scratch_checker(config, cargo, crate);
  if (!checker || !checker.value().sandbox) {
    std::fprintf(
        stderr, "no sandboxed checker: %s\n",
        checker ? checker.value().unconfined_because.why.c_str() : checker.error().c_str());
    std::exit(1);
  }
  for (const std::string& d : ds) {
    if (!crate.write("src/lib.rs", d)) std::exit(1);
    sandboxed_check(checker.value(), crate.dir());
  }
}

ScratchCrate made(const TranslateConfig& config) {
  Result<ScratchCrate> crate = new_scratch_crate(config);
  if (!crate) {
    std::fprintf(stderr, "%s\n", crate.error().c_str());
    std::exit(1);
  }
  return std::move(crate.value());
}

}  // namespace

int main() {
  const std::optional<std::string> cargo = find_cargo();
  if (!cargo) {
    std::fprintf(stderr, "no cargo found\n");
    return 1;
  }
  const std::vector<std::string> ds = drafts();
  tarnwick::testing::ScriptedServer server([&](size_t i, const auto&) {
    nlohmann::json reply = {
        {"choices",
         nlohmann::json::array({{{"message", {{"content", "```rust\n" + ds[i % 5] + "```"}}}}})}};
    return tarnwick::testing::ScriptedReply{200, reply.dump()};
  });
  tarnwick::testing::TempDir tmp;
  TranslateConfig config;
  config.local_url = server.url("/v1/chat/completions");
  config.scratch_dir = tmp / "loop" / "tarnwick_check";
  config.find_cargo = [&] { return cargo; };
  const std::filesystem::path direct_crate = tmp / "direct";

  // Warm-up: both crates get their target folders and lock files before timing starts.
  loop_run(config);
  direct_run(*cargo, direct_crate, ds);

  std::vector<double> loop_times, direct_times;
  for (int i = 0; i < REPEATS; ++i) {
    loop_times.push_back(loop_run(config));
    direct_times.push_back(direct_run(*cargo, direct_crate, ds));
  }
  if (server.request_count() != static_cast<size_t>(5 * (REPEATS + 1))) {
    std::fprintf(stderr, "unexpected request count %zu\n", server.request_count());
    return 1;
  }

  const Result<Checker> checker = prepare_checker(*cargo, direct_crate, "bwrap", tmp / "home");
  if (!checker) {
    std::fprintf(stderr, "%s\n", checker.error().c_str());
    return 1;
  }
  std::vector<double> warm, warm_sandboxed;
  for (int i = 0; i < 10; ++i) {
    auto start = Clock::now();
    check(*cargo, direct_crate);
    warm.push_back(seconds_since(start));
    start = Clock::now();
    sandboxed_check(checker.value(), direct_crate);
    warm_sandboxed.push_back(seconds_since(start));
  }

  // A fresh crate per translation against one crate kept for all, side by side.
  std::vector<double> fresh_times, reused_times;
  {
    ScratchCrate kept = made(config);
    five_checks(config, *cargo, kept, ds);  // warm-up
    for (int i = 0; i < REPEATS; ++i) {
      auto start = Clock::now();
      {
        ScratchCrate fresh = made(config);
        five_checks(config, *cargo, fresh, ds);
      }
      fresh_times.push_back(seconds_since(start));
      start = Clock::now();
      five_checks(config, *cargo, kept, ds);
      reused_times.push_back(seconds_since(start));
    }
  }

  std::printf("translation with 5 checks (loop), per run:   ");
  for (double t : loop_times) std::printf(" %.3f", t);
  std::printf(" s\nsame 5 checks done directly, per run:        ");
  for (double t : direct_times) std::printf(" %.3f", t);
  const double loop_m = median(loop_times), direct_m = median(direct_times);
  std::printf(" s\nmedian loop %.3f s, median direct %.3f s, ratio %.3f (goal <= 1.10)\n", loop_m,
              direct_m, loop_m / direct_m);
  std::printf("5 checks in a fresh crate (made, checked, removed), per run:");
  for (double t : fresh_times) std::printf(" %.3f", t);
  std::printf(" s\nthe same 5 checks in one crate kept for every run:        ");
  for (double t : reused_times) std::printf(" %.3f", t);
  std::printf(" s\nmedian fresh %.3f s, median kept %.3f s, ratio %.3f (goal <= 1.10)\n",
              median(fresh_times), median(reused_times),
              median(fresh_times) / median(reused_times));
  std::printf(
      "warm check of an unchanged small crate: bare median %.3f s, %s median %.3f s, "
      "ratio %.3f\n",
      median(warm), checker.value().sandbox ? "sandboxed" : "unconfined (no sandbox here)",
      median(warm_sandboxed), median(warm_sandboxed) / median(warm));
  return 0;
}
