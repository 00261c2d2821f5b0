// The time from opening a 10,000-function project in the window to its units listed: the real
// page in a real web view, the real core reading the synthetic project (bench/project) on a
// worker as the window does, each unit shown pending; then until the estimate is shown. Prints
// each round and the medians, and the core's reckoning alone for comparison. Needs an X display (run it under
// xvfb-run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/projects.h"
#include "app/runner.h"
#include "project/synthetic_project.h"
#include "shell/bridge.h"
#include "shell/webview_harness.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The generator spreads these over ten files and has function i call function i - 10, so 10,000
// make ten call chains of 1,000 each.
constexpr int FUNCTIONS = 10000;
constexpr int ROUNDS = 3;
constexpr double GOAL_MS = 3000;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes a copy, so the caller's rounds keep their order. The list must not be empty; an even count
// gives the upper of the two middle values, and three rounds give the second smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "project_open_bench needs a display (run it under xvfb-run)\n");
    return 1;
  }
  tarnwick::testing::TempDir tmp;
  // Set before the commands are made, so that configuration looked up through this variable falls
  // inside the temporary folder.
  setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  const std::filesystem::path source = tmp / "project";
  tarnwick::bench::write_synthetic_project(source, FUNCTIONS);

  const std::vector<tarnwick::Command> table = tarnwick::project_commands(tarnwick::AppHandle{});
  tarnwick::CommandRunner runner(table, tarnwick::shell::post_to_main);
  // Answers the page's calls: two get fixed replies, so no folder dialog waits for a person, and
  // names in the table go to the runner. Any other name gets null, so the page is not left
  // waiting. The reply is moved only on the path that returns.
  tarnwick::testing::WebViewHarness h([&](const std::string& name, const json& args,
                                          tarnwick::Reply reply) {
    if (name == "update_check") return reply({true, R"({"available":false})"});
    if (name == "choose_project_folder") return reply({true, source.string()});
    for (const tarnwick::Command& c : table)
      if (c.name == name) return runner.dispatch(name, args, std::move(reply));
    reply({true, nullptr});
  });

  const auto core_began = Clock::now();
  // Runs the preview directly, without page or runner. Besides the time, it yields the unit count
  // that the rounds wait for.
  auto prepared = tarnwick::prepare_call(
      table, "preview_project", {{"folder", source.string()}, {"mode", "local"}, {"leftOut", "[]"}});
  const tarnwick::Outcome read = std::get<tarnwick::PreparedCall>(prepared).run();
  const double core_ms = ms_since(core_began);
  if (!read.ok) {
    std::fprintf(stderr, "the project could not be read: %s\n", read.value.dump().c_str());
    return 1;
  }
  const std::size_t units = read.value["units"].size();
  // The list holds a row for each file besides the units: 10,000 units in 10 files would need
  // 10,010 rows.
  const std::string listed = "const p = TarnwickPage.project; return p.listed() && "
                             "p.rows().length === " +
                             std::to_string(units + tarnwick::bench::FILES) + ";";
  const std::string reckoned = "return TarnwickPage.project.plan() !== null;";
  std::vector<double> rounds, estimates;
  for (int r = 0; r < ROUNDS; ++r) {
    // Loading the page anew keeps the last round's rows and plan from satisfying the waits at
    // once. The pause falls before the clock starts.
    h.load_app_page();
    h.pump(std::chrono::milliseconds(300));
    const auto began = Clock::now();
    h.eval("document.getElementById('open-project').click();");
    while (h.eval(listed) != true) h.pump(std::chrono::milliseconds(10));
    rounds.push_back(ms_since(began));
    while (h.eval(reckoned) != true) h.pump(std::chrono::milliseconds(50));
    // Counted from the same click, so this figure includes the listing time; its polling step is
    // 50 ms, against 10 ms for the listing.
    estimates.push_back(ms_since(began));
    std::printf("round %d: %zu units listed %.0f ms after opening, the estimate shown after "
                "%.0f ms\n", r + 1, units, rounds.back(), estimates.back());
  }
  std::printf("the core reckons the estimate alone in %.0f ms\n", core_ms);
  std::printf("open to estimate shown (median of %d): %.0f ms\n", ROUNDS, median(estimates));
  std::printf("open to listed (median of %d): %.0f ms for %d functions, %zu units "
              "(goal: at most %.0f ms)\n",
              ROUNDS, median(rounds), FUNCTIONS, units, GOAL_MS);
  // The goal is only printed: a slower median still exits with 0.
  return 0;
}
