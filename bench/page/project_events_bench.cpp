// What a large project's run costs the page: 10,000 units in the project view of the real page
// in a real web view, each changed by a run event that goes the way a run's events go (from
// worker threads through the core's batcher and the bridge to the page).
//
// Two ways of arriving: a burst (every event at once, the worst case for one batch) and a
// steady run (the events spread over about two seconds). For each it prints the time from the
// first event until the page shows every unit changed, the batches the page got, the time the
// page spent applying them and drawing, and the frames: how many, the longest gap between two
// (a frame blocked that long), and how many gaps were over 50 ms. The idle page's frames are
// measured first, for comparison. Needs an X display (run it under xvfb-run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/projects.h"
#include "shell/webview_harness.h"

namespace {

using nlohmann::json;
using tarnwick::project::RunEvent;
using tarnwick::project::UnitStatus;
using Clock = std::chrono::steady_clock;

constexpr int UNITS = 10000;
const std::string OUT = "/bench/project-rust";

// Counts the page's frames and the gaps between them until `stop`.
constexpr const char* FRAME_WATCH = R"JS(
  window.frames_seen = { frames: 0, max: 0, over50: 0, last: performance.now(), stop: false };
  const tick = (t) => {
    const w = window.frames_seen;
    const gap = t - w.last;
    w.max = Math.max(w.max, gap);
    if (gap > 50) w.over50 += 1;
    w.last = t;
    w.frames += 1;
    if (!w.stop) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
)JS";

json frames_after(tarnwick::testing::WebViewHarness& h) {
  return h.eval("window.frames_seen.stop = true; return window.frames_seen;");
}

// Opens a project of UNITS pending units in the page.
void open_large_project(tarnwick::testing::WebViewHarness& h) {
  h.eval("document.getElementById('open-project').click();");
  h.wait_until([&] { return h.eval("return document.body.dataset.view;") == "project"; });
  h.eval("const units = [];"
         "for (let i = 0; i < " + std::to_string(UNITS) + "; i++) units.push({unit: 'fn_' + i, "
         "file: 'src' + Math.floor(i / 50) + '.c', status: 'pending'});"
         "TarnwickPage.project.applyBatch({out: " + json(OUT).dump() + ", events: [{kind: "
         "'planned', total: units.length, done: 0, units}]}); TarnwickPage.project.drawNow();");
}

struct Figures {
  double ms = 0;
  json costs, frames;
};

// Sends UNITS unit events, each making one unit `status`, over `spread`; waits until the page
// counts them all.
Figures run(tarnwick::testing::WebViewHarness& h, const tarnwick::AppHandle& app,
            const char* status, UnitStatus to, std::chrono::milliseconds spread) {
  h.eval(FRAME_WATCH);
  const json before = h.eval("return TarnwickPage.project.costs();");
  const auto started = Clock::now();
  std::thread feeder([&app, to, spread] {
    tarnwick::EventBatcher batcher(OUT, [&app](const std::string& payload) {
      app.emit(tarnwick::PROJECT_RUN_EVENT, payload);
    });
    const auto begin = Clock::now();
    for (int i = 0; i < UNITS; ++i) {
      RunEvent e;
      e.kind = RunEvent::Kind::unit;
      e.unit = "fn_" + std::to_string(i);
      e.file = "src" + std::to_string(i / 50) + ".c";
      e.status = to;
      e.round = 1;
      batcher.add(e);
      if (spread.count() > 0) std::this_thread::sleep_until(begin + spread * (i + 1) / UNITS);
    }
  });
  const std::string done =
      "return TarnwickPage.project.counts()." + std::string(status) + " === " +
      std::to_string(UNITS) + ";";
  // Looked at a few times a second: each look is itself a script the page runs.
  while (h.eval(done) != true) h.pump(std::chrono::milliseconds(100));
  Figures f;
  f.ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  feeder.join();
  h.pump(std::chrono::milliseconds(200));
  f.frames = frames_after(h);
  const json after = h.eval("return TarnwickPage.project.costs();");
  f.costs = json::object();
  for (const char* k : {"batches", "events", "applyMs", "draws", "drawMs"})
    f.costs[k] = after[k].get<double>() - before[k].get<double>();
  f.costs["maxApplyMs"] = after["maxApplyMs"];
  f.costs["maxDrawMs"] = after["maxDrawMs"];
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "%-7s %d unit events shown in %7.1f ms | %3.0f batches (%5.0f events) applied in %6.1f ms "
      "(longest %5.1f ms) | %3.0f draws in %6.1f ms (longest %5.1f ms) | %4d frames, longest "
      "gap %5.1f ms, gaps over 50 ms: %d\n",
      name, UNITS, f.ms, f.costs["batches"].get<double>(), f.costs["events"].get<double>(),
      f.costs["applyMs"].get<double>(), f.costs["maxApplyMs"].get<double>(),
      f.costs["draws"].get<double>(), f.costs["drawMs"].get<double>(),
      f.costs["maxDrawMs"].get<double>(), f.frames["frames"].get<int>(),
      f.frames["max"].get<double>(), f.frames["over50"].get<int>());
  // What the page itself held the frame for: its longest batch or draw. The gaps between frames
  // also hold the drawing and whatever else the machine was doing; the idle line shows those.
  const double held = std::max(f.costs["maxApplyMs"].get<double>(),
                               f.costs["maxDrawMs"].get<double>());
  std::printf("%-7s the page held a frame for at most %.1f ms (goal: 50 ms)\n", name, held);
}

}  // namespace

int main() {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "project_events_bench needs a display (run it under xvfb-run)\n");
    return 1;
  }
  tarnwick::testing::WebViewHarness h([](const std::string& name, const json&,
                                         tarnwick::Reply reply) {
    if (name == "update_check") return reply({true, R"({"available":false})"});
    if (name == "choose_project_folder") return reply({true, "/bench/project"});
    if (name == "open_project")
      return reply({true, {{"source", "/bench/project"}, {"name", "project"}, {"out", OUT},
                           {"outExists", true}, {"units", json::array()}}});
    if (name == "recent_projects") return reply({true, json::array()});
    reply({true, nullptr});
  });
  h.load_app_page();
  open_large_project(h);
  const tarnwick::AppHandle app = tarnwick::shell::app_handle_for(h.view());

  h.eval(FRAME_WATCH);
  h.pump(std::chrono::milliseconds(1000));
  const json idle = frames_after(h);
  std::printf("idle    %d frames in 1 s, longest gap %.1f ms, gaps over 50 ms: %d\n",
              idle["frames"].get<int>(), idle["max"].get<double>(), idle["over50"].get<int>());
  print("burst", run(h, app, "working", UnitStatus::working, std::chrono::milliseconds(0)));
  print("steady", run(h, app, "translated", UnitStatus::translated, std::chrono::seconds(2)));
  return 0;
}
