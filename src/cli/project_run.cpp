#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/translations.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "project/unit_behaviour.h"
#include "settings/settings.h"

namespace tarnwick::cli {
namespace {

using project::RunEvent;
using project::UnitStatus;

// The run's progress on standard error: on a terminal one bar redrawn in place (every second,
// and at each change), with the lines of failed and differing units above it; otherwise one
// line per unit that finishes.
class ProgressView {
 public:
  explicit ProgressView(Console& console) : console_(console) {
    if (!console_.err_is_terminal) return;
    ticker_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!ended_) {
        ticked_.wait_for(lock, std::chrono::seconds(1));
        if (!ended_ && tally_.total > 0) draw();
      }
    });
  }
  ~ProgressView() { end(); }

  void on_event(const RunEvent& e) {
    std::lock_guard lock(mutex_);
    switch (e.kind) {
      case RunEvent::Kind::planned:
        planned_ = true;
        tally_.total = e.total;
        tally_.earlier = e.done;
        if (!console_.err_is_terminal)
          write_line("Planned " + std::to_string(e.total) + (e.total == 1 ? " unit" : " units") +
                     (e.done > 0 ? "; " + std::to_string(e.done) + " finished by an earlier run."
                                 : "."));
        break;
      case RunEvent::Kind::unit: {
        const auto [at, added] = units_.try_emplace(e.unit, e.status);
        if (!added) {
          --tally_.counts[static_cast<int>(at->second)];
          // Worked on in this run, and now finished: it counts for the pace.
          if (at->second == UnitStatus::working && is_final(e.status)) ++tally_.worked;
        }
        at->second = e.status;
        ++tally_.counts[static_cast<int>(e.status)];
        const bool worth_a_line =
            !console_.err_is_terminal ? is_final(e.status)
                                      : e.status == UnitStatus::failed ||
                                            e.status == UnitStatus::differs;
        if (worth_a_line) write_line(unit_line(e, tally_));
        break;
      }
      case RunEvent::Kind::finished:
        break;
    }
    if (console_.err_is_terminal && tally_.total > 0) draw();
  }

  // Whether the run got as far as its plan: past that, it has written to the output folder.
  bool planned() {
    std::lock_guard lock(mutex_);
    return planned_;
  }

  // Stops redrawing, and leaves the bar as its own finished line.
  void end() {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      if (bar_shown_) {
        std::unique_lock<std::mutex> err;
        if (console_.err_lock) err = std::unique_lock(*console_.err_lock);
        console_.err << '\n' << std::flush;
      }
    }
    ticked_.notify_all();
    if (ticker_.joinable()) ticker_.join();
  }

 private:
  std::chrono::seconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            start_);
  }

  void draw() {
    std::unique_lock<std::mutex> err;
    if (console_.err_lock) err = std::unique_lock(*console_.err_lock);
    console_.err << '\r' << progress_bar(tally_, elapsed(), console_.columns) << "\x1b[K"
                 << std::flush;
    bar_shown_ = true;
  }

  // A line of its own; on a terminal it goes above the bar, which is drawn again below it.
  void write_line(const std::string& line) {
    std::unique_lock<std::mutex> err;
    if (console_.err_lock) err = std::unique_lock(*console_.err_lock);
    if (bar_shown_) console_.err << "\r\x1b[K";
    console_.err << line << '\n' << std::flush;
  }

  Console& console_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable ticked_;
  bool ended_ = false;
  bool bar_shown_ = false;
  bool planned_ = false;
  Tally tally_;
  std::map<std::string, UnitStatus> units_;
  std::thread ticker_;
};

bool all_compiled(const project::RunSummary& s) {
  for (UnitStatus status : {UnitStatus::pending, UnitStatus::working, UnitStatus::failed})
    if (s.counts[static_cast<int>(status)] > 0) return false;
  return true;
}

}  // namespace

int translate_project(const std::vector<std::string>& args, Console& console) {
  const Result<ProjectArgs> read = read_project_args(args);
  if (!read) return bad_input(console, "project", read.error());
  const ProjectArgs& a = read.value();
  if (a.help) {
    console.out << PROJECT_HELP << std::flush;
    return EXIT_DONE;
  }

  const settings::Loaded loaded = settings::load_settings();
  if (!loaded.notice.empty()) say(console, loaded.notice);
  project::RunOptions options;
  options.source = a.source;
  options.out = a.out;
  options.jobs = a.jobs;
  options.force = a.force;
  options.mode = a.mode;
  options.behaviour_check = loaded.settings.behaviour_check;
  options.behaviour_inputs = loaded.settings.behaviour_inputs;
  behaviour::CheckOptions check;
  check.budget = static_cast<std::size_t>(loaded.settings.behaviour_inputs);
  options.check_unit = [check](const project::UnitToCheck& unit) {
    return project::check_unit_behaviour(unit, check);
  };
  options.prices = loaded.settings.prices;
  options.config = translate_config(loaded.settings);
  if (a.model) (a.mode == "local" ? options.config.local_model : options.config.hosted_model) = *a.model;
  options.config.stop = console.stop;
  if (a.mode == "hosted" && !take_hosted_key(console, options.config)) return EXIT_BAD_INPUT;

  const ProjectRunner run = console.run_project ? console.run_project : project::run_project;
  Result<project::RunSummary> result = Failure{""};
  bool started = false;
  {
    ProgressView view(console);
    result = run(options, [&view](const RunEvent& e) { view.on_event(e); });
    started = view.planned();
  }
  if (!result) {
    say(console, result.error());
    // Before anything is written the run fails only on input it cannot use; a run that fails
    // later (a full disk) stopped part way, and the same command resumes it.
    const bool part_way = started || result.error().find("to resume") != std::string::npos;
    return part_way ? EXIT_NOT_DONE : EXIT_BAD_INPUT;
  }
  const project::RunSummary& summary = result.value();
  say(console, summary_line(summary));
  if (summary.stopped || (console.stop && console.stop->requested())) {
    say(console, "Stopped; run the same command again to resume.");
    return EXIT_NOT_DONE;
  }
  return all_compiled(summary) ? EXIT_DONE : EXIT_NOT_DONE;
}

}  // namespace tarnwick::cli
