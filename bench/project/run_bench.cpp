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
#include "support/files.h"
#include "translate/test_support.h"
#include "translate/translate.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr auto MODEL_DELAY = std::chrono::milliseconds(200);
constexpr int FILES = 10;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The C of function `i`: it calls the function ten before it, so the units form ten chains
// that can run side by side.
std::string c_function(int i) {
  return "int f" + std::to_string(i) + "(int x) {\n  return " +
         (i >= FILES ? "f" + std::to_string(i - FILES) + "(x) + 1" : std::string("x + 1")) +
         ";\n}\n";
}

// The functions of the request with a body that compiles, whatever the signature says.
std::string answer_for(const std::string& user) {
  const std::string start = "Keep these signatures exactly:\n\n```rust\n";
  const size_t at = user.find(start);
  if (at == std::string::npos)  // the single-file loop's request: the whole crate
    return "```rust\npub fn f0(x: i32) -> i32 {\n    x.wrapping_add(1)\n}\n```";
  const size_t end = user.find("\n```", at + start.size());
  std::string rust;
  std::string block = user.substr(at + start.size(), end - at - start.size());
  size_t pos = 0;
  while (pos < block.size()) {
    size_t nl = block.find('\n', pos);
    if (nl == std::string::npos) nl = block.size();
    std::string sig = block.substr(pos, nl - pos);
    pos = nl + 1;
    while (!sig.empty() && sig.back() == ';') sig.pop_back();
    if (!sig.empty()) rust += sig + " {\n    unimplemented!()\n}\n";
  }
  return "```rust\n" + rust + "```";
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
  std::vector<std::string> files(FILES);
  for (int i = 0; i < units; ++i) files[i % FILES] += c_function(i) + "\n";
  // f(i) calls f(i - 10), which is in the same file, above it.
  for (int f = 0; f < FILES; ++f)
    testing::write_file(src / ("file" + std::to_string(f) + ".c"), files[f]);

  testing::ScriptedServer server([](size_t, const testing::RecordedRequest& r) {
    std::this_thread::sleep_for(MODEL_DELAY);
    const std::string user =
        json::parse(r.body).at("messages").at(1).at("content").get<std::string>();
    return testing::local_reply(answer_for(user));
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
                r.value().counts[static_cast<int>(project::UnitStatus::translated)]);
    std::fflush(stdout);
  }
  std::printf("speed-up with 8 jobs over 1: %.2fx (goal >= 3x)\n", took[1] / took[8]);

  // The single-file loop on the same function, against the run's time per unit with one job.
  const int repeats = 5;
  const auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    const Result<std::string> r = translate::translate(config, c_function(0), "local", "C/C++");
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
