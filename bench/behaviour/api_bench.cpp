// What the check of a project's APIs adds to a run: a 20-unit project (a hash's init, update and
// final, a handle's create, push and destroy, each in its own unit and spread over files, and 14
// plain functions), translated right by a scripted model on 127.0.0.1 with the real
// cargo and sandbox. Each round runs the project with the API check on, timing the check itself,
// then again with it off. Prints the medians; goal: the API check adds at most 2 s to the run.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "project/api_check.h"
#include "project/api_project.h"
#include "project/project.h"
#include "project/scripted_model.h"

namespace {

using namespace tarnwick;
using namespace tarnwick::project;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int ROUNDS = 3;

// The tests' project of two APIs and a plain function, with 13 more plain functions.
constexpr int MORE_PLAIN = 13;

std::map<std::string, std::string> sources() {
  std::map<std::string, std::string> files = testing::HASH_PROJECT;
  std::string plain;
  for (int k = 0; k < MORE_PLAIN; ++k)
    plain += "int plain_" + std::to_string(k) +
             "(int x) { return x > 1000 || x < -1000 ? 0 : x * " + std::to_string(k + 2) + "; }\n";
  files["more_plain.c"] = plain;
  return files;
}

std::map<std::string, std::string> bodies() {
  std::map<std::string, std::string> b = testing::hash_bodies("c.used as usize");
  for (int k = 0; k < MORE_PLAIN; ++k)
    b["plain_" + std::to_string(k)] =
        "if x > 1000 || x < -1000 { 0 } else { x * " + std::to_string(k + 2) + " }";
  return b;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One run of the project in a fresh folder; `api_seconds` gets the API check's own time, and
// `verdicts` its APIs' lines. Answers the run's time, or a negative number when it failed.
double run_once(bool apis, double& api_seconds, std::vector<std::string>& verdicts) {
  const std::optional<fs::path> cargo = testing::toolchain_cargo();
  if (!cargo) return -1;
  testing::TempDir tmp;
  for (const auto& [name, text] : sources()) testing::write_file(tmp / "src" / name, text);
  const std::map<std::string, std::string> b = bodies();
  testing::ScriptedServer server{[&](size_t, const testing::RecordedRequest& r) {
    std::string rust;
    for (const std::string& sig : testing::kept_signatures(testing::user_text(r)))
      rust += sig + " {\n    " + b.at(testing::name_in(sig)) + "\n}\n\n";
    return testing::ScriptedReply{
        200, nlohmann::json{{"choices", {{{"message", {{"content", "```rust\n" + rust + "```"}}}}}}}
                 .dump()};
  }};
  std::atomic<bool> told{true};
  RunOptions o;
  o.source = tmp / "src";
  o.out = tmp / "out";
  o.jobs = 4;
  o.config.scratch_dir = tmp / "cache" / "tarnwick_check";
  o.config.find_cargo = [&]() -> std::optional<std::string> { return cargo->string(); };
  o.config.unconfined_told = &told;
  o.config.local_url = server.url("/v1/chat/completions");
  behaviour::CheckOptions check;
  check.budget = 1000;
  if (apis)
    o.check_apis = [&](const ProjectToCheck& p) {
      const auto start = Clock::now();
      ApiCheck found = check_project_apis(p, check);
      api_seconds = seconds_since(start);
      for (const ApiVerdict& a : found.apis) verdicts.push_back(a.name + ": " + a.verdict.line);
      if (!found.note.empty()) verdicts.push_back(found.note);
      return found;
    };
  const auto start = Clock::now();
  const Result<RunSummary> summary = run_project(o, [](const RunEvent&) {});
  const double took = seconds_since(start);
  if (!summary) std::fprintf(stderr, "%s\n", summary.error().c_str());
  return summary ? took : -1;
}

}  // namespace

int main() {
  std::vector<double> with, without, checks;
  for (int round = 0; round < ROUNDS; ++round) {
    double api = 0, none = 0;
    std::vector<std::string> verdicts, unused;
    const double on = run_once(true, api, verdicts), off = run_once(false, none, unused);
    if (on < 0 || off < 0) return 1;
    if (round == 0)
      for (const std::string& v : verdicts) std::printf("%s\n", v.c_str());
    with.push_back(on);
    without.push_back(off);
    checks.push_back(api);
  }
  std::printf("20-unit project with two APIs, 1,000 inputs, per round:\n  run with the API check:");
  for (double t : with) std::printf(" %.2f", t);
  std::printf(" s\n  run without it:        ");
  for (double t : without) std::printf(" %.2f", t);
  std::printf(" s\n  the API check itself:  ");
  for (double t : checks) std::printf(" %.2f", t);
  std::printf(
      " s\nmedian run %.2f s with, %.2f s without: the API check adds %.2f s (its own median "
      "%.2f s; goal: adds at most 2 s)\n",
      median(with), median(without), median(with) - median(without), median(checks));
  return 0;
}
