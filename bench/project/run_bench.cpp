// Times a project run of 200 units against a scripted local model that answers each request
// after 200 ms, with 1, 4 and 8 jobs (goal: at least 3x faster with 8 than with 1), and the
// time per unit against the single-file loop translating the same function alone (goal: at
// most 1.2x). Needs cargo and the sandbox; prints its figures.
//   project_run_bench [UNITS]

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "project/project.h"
#include "synthetic_project.h"
#include "support/files.h"
#include "translate/test_support.h"
#include "translate/translate.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int units = argc > 1 ? std::atoi(argv[1]) : 200;
  const std::optional<fs::path> cargo = testing::toolchain_cargo();
  if (!cargo) {
    std::fprintf(stderr, "cargo is needed\n");
    return 1;
  }
  testing::TempDir tmp;
  const fs::path src = tmp / "bench_project";
  bench::write_synthetic_project(src, units);

  testing::ScriptedServer server([](size_t, const testing::RecordedRequest& r) {
    std::this_thread::sleep_for(bench::MODEL_DELAY);
    const std::string user =
        json::parse(r.body).at("messages").at(1).at("content").get<std::string>();
    return testing::local_reply(bench::answer_for(user));
  });
  translate::TranslateConfig config;
  config.local_url = server.url("/v1/chat/completions");
  config.scratch_dir = tmp / "cache" / "tarnwick_check";
  config.find_cargo = [&]() -> std::optional<std::string> { return cargo->string(); };
  std::atomic<bool> told{true};
  config.unconfined_told = &told;

  std::map<int, double> took;
  for (int jobs : {1, 4, 8}) {
    project::RunOptions o;
    o.source = src;
    o.out = tmp / ("out" + std::to_string(jobs));
    o.jobs = jobs;
    o.config = config;
    const auto start = Clock::now();
    const Result<project::RunSummary> r = project::run_project(o, nullptr);
    took[jobs] = seconds_since(start);
    if (!r) {
      std::fprintf(stderr, "run failed: %s\n", r.error().c_str());
      return 1;
    }
    std::printf("jobs %d: %d units in %.1f s (%d translated)\n", jobs, r.value().total, took[jobs],
                r.value().counts[project::UnitStatus::translated]);
    std::fflush(stdout);
  }
  std::printf("speed-up with 8 jobs over 1: %.2fx (goal >= 3x)\n", took[1] / took[8]);

  // The single-file loop on the same function, against the run's time per unit with one job.
  const int repeats = 5;
  const auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    const Result<std::string> r = translate::translate(config, bench::c_function(0), "local", "C/C++");
    if (!r) {
      std::fprintf(stderr, "translation failed: %s\n", r.error().c_str());
      return 1;
    }
  }
  const double single = seconds_since(start) / repeats;
  const double per_unit = took[1] / units;
  std::printf("single-file loop: %.3f s per function; run with 1 job: %.3f s per unit; "
              "ratio %.2fx (goal <= 1.2x)\n",
              single, per_unit, per_unit / single);
  return 0;
}
