// `tarnwick project` against a stand-in run: what it passes to the run, what it prints while
// the run reports, and the exit status each ending gives.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"
#include "settings/settings.h"
#include "support/files.h"
#include "translate/test_support.h"

namespace tarnwick::cli {
namespace {

using project::RunEvent;
using project::RunSummary;
using project::UnitStatus;

RunEvent event(RunEvent::Kind kind) {
  RunEvent e;
  e.kind = kind;
  return e;
}

// `done` is what an earlier run finished, and later unit events count on from it: after planned(3,
// 2) the next finished unit is [3/3].
RunEvent planned(int total, int done = 0) {
  RunEvent e = event(RunEvent::Kind::planned);
  e.total = total;
  e.done = done;
  return e;
}

RunEvent finished(bool stopped) {
  RunEvent e = event(RunEvent::Kind::finished);
  e.stopped = stopped;
  return e;
}

RunEvent unit(const std::string& name, UnitStatus status, const std::string& reason = "") {
  RunEvent e = event(RunEvent::Kind::unit);
  e.unit = name;
  e.file = "a.c";
  e.status = status;
  e.round = 1;
  e.reason = reason;
  return e;
}

// One way a run can end, and what the command must make of it. Rows are filled by position, so
// each has to spell out `stop`, even when false, to reach `status`.
struct Ending {
  const char* what;
  std::vector<RunEvent> events;  // after `planned` for three units
  std::optional<RunSummary> summary;  // none: the run fails (before it starts without events)
  bool stop = false;  // the run is stopped (Ctrl+C) while it reports
  int status;
  std::vector<std::string> says;
  std::vector<std::string> never_says;
};

// The total is fixed at 3 to match planned(3), so the counts passed should add up to 3. Tokens and
// cost keep their defaults, which is why the expected summary goes from the counts straight to the
// report.
RunSummary summary_of(std::initializer_list<std::pair<UnitStatus, int>> counts, bool stopped) {
  RunSummary s;
  s.total = 3;
  for (auto [status, n] : counts) s.counts[status] = n;
  s.stopped = stopped;
  s.report = "out/REPORT.md";
  return s;
}

class ProjectCommand : public ::testing::Test {
 protected:
  // Points home, config and cache into a temporary folder, so that the user's own settings can't
  // change a result and a test that saves settings writes only there.
  void SetUp() override {
    env_.set("XDG_CONFIG_HOME", (tmp_ / "config").string());
    env_.set("XDG_CACHE_HOME", (tmp_ / "cache").string());
    env_.set("HOME", tmp_.path().string());
    env_.set("ANTHROPIC_API_KEY", "sk-test-key");
  }
  testing::TempDir tmp_;
  testing::ScopedEnv env_;
};

TEST_F(ProjectCommand, ExitStatusAndLinesForEachEnding) {
  // In the first row parse is reported as translated and then as agrees but counts once: it stays
  // at 1, emit makes 2 and main 3, hence [3/3]. Units that differ or were not checked still end
  // with EXIT_DONE; failed or unfinished ones don't. A run that fails before it reports anything
  // gives EXIT_BAD_INPUT, one that fails after its first events EXIT_NOT_DONE.
  const Ending endings[] = {
      {"every unit compiled",
       {unit("parse", UnitStatus::working), unit("parse", UnitStatus::translated),
        unit("parse", UnitStatus::agrees), unit("emit", UnitStatus::differs, "emit(1): C 2, Rust 3"),
        unit("main", UnitStatus::not_checked, "no supported types")},
       summary_of({{UnitStatus::agrees, 1}, {UnitStatus::differs, 1}, {UnitStatus::not_checked, 1}},
                  false),
       false,
       EXIT_DONE,
       {"Planned 3 units.", "parse (a.c): agrees", "[3/3] main (a.c): not checked",
        "emit (a.c): differs, 1 round: emit(1): C 2, Rust 3",
        "3 units: 1 agrees, 1 differs, 1 not checked. Report: out/REPORT.md"},
       {"Stopped"}},
      {"a unit failed",
       {unit("parse", UnitStatus::failed, "error[E0599]: no method\nmore"),
        unit("emit", UnitStatus::translated)},
       summary_of({{UnitStatus::failed, 1}, {UnitStatus::translated, 2}}, false),
       false,
       EXIT_NOT_DONE,
       {"parse (a.c): failed (stub kept), 1 round: error[E0599]: no method",
        "1 failed (stub kept)"},
       {"more", "Stopped"}},
      {"stopped",
       {unit("parse", UnitStatus::translated)},
       summary_of({{UnitStatus::translated, 1}, {UnitStatus::pending, 2}}, true),
       true,
       EXIT_NOT_DONE,
       {"2 not done", "Stopped; run the same command again to resume."},
       {}},
      {"no sources", {}, std::nullopt, false, EXIT_BAD_INPUT, {"No C sources in src."}, {"units"}},
      {"a full disk part way", {unit("parse", UnitStatus::translated)}, std::nullopt, false,
       EXIT_NOT_DONE, {"No space left on device.", "[1/3] parse (a.c): translated"}, {}},
  };
  for (const Ending& ending : endings) {
    platform::StopSignal stop;
    std::ostringstream out, err;
    std::mutex lock;
    Console console{out, err, false, 80, &stop, {}, &lock};
    project::RunOptions seen;
    console.run_project = [&](const project::RunOptions& options,
                              const std::function<void(const RunEvent&)>& on_event)
        -> Result<RunSummary> {
      // Copied before any return, so the option checks below hold for the runs that fail too.
      seen = options;
      if (!ending.summary && ending.events.empty()) return Failure{"No C sources in src."};
      on_event(planned(3));
      for (const RunEvent& e : ending.events) on_event(e);
      if (!ending.summary) return Failure{"No space left on device."};
      // Requested before the finished event, so the command can already see the stop when the run
      // reports its end and returns, as after Ctrl+C.
      if (ending.stop) stop.request();
      on_event(finished(ending.stop));
      return *ending.summary;
    };
    const int status = run_command_line(
        {"project", "src", "--out", "out", "--jobs", "3", "--hosted", "--model", "m2", "--force"},
        console);
    EXPECT_EQ(status, ending.status) << ending.what << "\n" << err.str();
    // Progress, summary and failures go to the error stream; standard output stays empty.
    EXPECT_EQ(out.str(), "") << ending.what;
    for (const std::string& line : ending.says)
      EXPECT_NE(err.str().find(line), std::string::npos) << ending.what << ": " << line << " in\n"
                                                         << err.str();
    // For the failed unit, "more" is the second line of its reason, of which only the first may be
    // shown.
    for (const std::string& line : ending.never_says)
      EXPECT_EQ(err.str().find(line), std::string::npos) << ending.what << ": " << line << " in\n"
                                                         << err.str();
    // What the run was given.
    EXPECT_EQ(seen.source, "src");
    EXPECT_EQ(seen.out, "out");
    EXPECT_EQ(seen.jobs, 3);
    EXPECT_TRUE(seen.force);
    EXPECT_EQ(seen.mode, project::Mode::hosted);
    // Together with --hosted, --model sets the hosted model and leaves the local one at its
    // default.
    EXPECT_EQ(seen.config.hosted_model, "m2");
    EXPECT_EQ(seen.config.local_model, translate::LOCAL_MODEL);
    // Compares addresses: the run must watch the caller's own signal, since a request made later
    // has to reach it.
    EXPECT_EQ(seen.config.stop, &stop);
    // Ends the test here if no lookup was set, because the next line calls it.
    ASSERT_TRUE(seen.config.lookup_key);
    EXPECT_EQ(seen.config.lookup_key(), "sk-test-key");
  }
}

TEST_F(ProjectCommand, CountsTheUnitsAnEarlierRunFinished) {
  std::ostringstream out, err;
  Console console{out, err};
  console.run_project = [&](const project::RunOptions&,
                            const std::function<void(const RunEvent&)>& on_event)
      -> Result<RunSummary> {
    // Two units were finished by the earlier run; only the third is worked on.
    on_event(planned(3, 2));
    on_event(unit("main", UnitStatus::working));
    on_event(unit("main", UnitStatus::translated));
    // The failed unit is one from the earlier run; this run's own unit was translated. The exit
    // status follows the whole summary, so it is still EXIT_NOT_DONE.
    return summary_of({{UnitStatus::agrees, 1}, {UnitStatus::failed, 1}, {UnitStatus::translated, 1}},
                      false);
  };
  EXPECT_EQ(run_command_line({"project", "src", "--out", "o"}, console), EXIT_NOT_DONE);
  // The match runs across the line break, so it also proves that the working event printed no line
  // between the two.
  EXPECT_NE(err.str().find("Planned 3 units; 2 finished by an earlier run.\n[3/3] main (a.c): translated"),
            std::string::npos)
      << err.str();
}

TEST_F(ProjectCommand, TakesTheSettingsOfTheWindow) {
  settings::Settings chosen;
  chosen.local_url = "http://127.0.0.1:9/v1/chat/completions";
  chosen.local_model = "coder-7b";
  chosen.behaviour_check = false;
  chosen.behaviour_inputs = 77;
  // Nothing else carries these values to the run: the command has to read them back from the
  // fixture's config folder.
  ASSERT_TRUE(settings::save_settings(chosen));
  std::ostringstream out, err;
  Console console{out, err};
  project::RunOptions seen;
  console.run_project = [&](const project::RunOptions& options, const auto&) -> Result<RunSummary> {
    seen = options;
    // An empty summary has no failed or unfinished unit, so the command ends with EXIT_DONE.
    return RunSummary{};
  };
  EXPECT_EQ(run_command_line({"project", "src", "--out", "o"}, console), EXIT_DONE) << err.str();
  EXPECT_EQ(seen.mode, project::Mode::local);
  EXPECT_EQ(seen.jobs, 0);
  EXPECT_EQ(seen.config.local_url, chosen.local_url);
  EXPECT_EQ(seen.config.local_model, "coder-7b");
  EXPECT_FALSE(seen.behaviour_check);
  EXPECT_EQ(seen.behaviour_inputs, 77);
}

// What a run reports holds what models, folders and other machines wrote: each line shows its
// control characters escaped and stays one line, in a log as on a terminal.
TEST_F(ProjectCommand, ShowsWhatCameFromOutsideEscapedOnItsOwnLine) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "log");
    std::ostringstream out, err;
    Console console{out, err, terminal, 200};
    console.run_project = [&](const project::RunOptions&,
                              const std::function<void(const RunEvent&)>& on_event)
        -> Result<RunSummary> {
      on_event(planned(2));
      RunEvent took = event(RunEvent::Kind::took_over);
      took.unit = "parse";
      took.file = "a.c";
      // A sequence that sets a terminal's title, then a line break that would give the made-up
      // text a line of its own.
      took.reason = "worker w on node\x1b]0;owned\x07\nFAKE (pid 1)";
      on_event(took);
      on_event(unit("emit\x1b[8m", UnitStatus::differs, "emit(1): Rust panicked: \x1b[2J\x1b[H"));
      // The failure that ends the run is returned, not reported as an event, so its text needs a
      // check of its own.
      return Failure{"Unit x\x1b[31m could not be translated: \x1b]0;t\x07"};
    };
    EXPECT_EQ(run_command_line({"project", "src", "--out", "o"}, console), EXIT_NOT_DONE);
    const std::string text = err.str();
    EXPECT_NE(text.find("Took over parse (a.c) from worker w on node\\u{1b}]0;owned\\u{7}\\u{a}FAKE "
                        "(pid 1), whose lease ran out.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("emit\\u{1b}[8m (a.c): differs, 1 round: emit(1): Rust panicked: "
                        "\\u{1b}[2J\\u{1b}[H\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Unit x\\u{1b}[31m could not be translated: \\u{1b}]0;t\\u{7}\n"),
              std::string::npos)
        << text;
    // Only the bar's own sequences reach a terminal: to the line's start, and clear the rest.
    std::string left = text;
    // Removes the first sequence until none is left, then the second. An escape or bell character
    // that remains can only have come from the reported text.
    for (const std::string own : {"\r\x1b[K", "\x1b[K"})
      for (size_t at; (at = left.find(own)) != std::string::npos;) left.erase(at, own.size());
    EXPECT_EQ(left.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(left.find('\x07'), std::string::npos) << text;
  }
}

TEST_F(ProjectCommand, OnATerminalRedrawsOneBarAndKeepsFailuresAbove) {
  std::ostringstream out, err;
  Console console{out, err, true, 100};
  console.run_project = [&](const project::RunOptions&,
                            const std::function<void(const RunEvent&)>& on_event)
      -> Result<RunSummary> {
    on_event(planned(3));
    on_event(unit("parse", UnitStatus::agrees));
    on_event(unit("emit", UnitStatus::failed, "error: expected `;`"));
    on_event(unit("main", UnitStatus::translated));
    return summary_of({{UnitStatus::agrees, 1}, {UnitStatus::failed, 1}, {UnitStatus::translated, 1}},
                      false);
  };
  EXPECT_EQ(run_command_line({"project", "src", "--out", "o"}, console), EXIT_NOT_DONE);
  // The stream keeps every redraw, not just what a terminal would show at the end, so text that
  // was drawn over is still found.
  const std::string text = err.str();
  // Each drawing starts at the line's start and clears what a longer one left.
  EXPECT_NE(text.find("\r[#"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[K"), std::string::npos) << text;
  // The bar and the summary word and order their counts differently: here "1 agree" follows the
  // translated unit, below "1 agrees" comes before it.
  EXPECT_NE(text.find("3/3  1 translated \u00b7 1 agree \u00b7 1 failed"), std::string::npos) << text;
  // The failure has a line of its own; a unit that agrees only counts in the bar.
  EXPECT_NE(text.find("\r\x1b[K[2/3] emit (a.c): failed (stub kept), 1 round: error: expected `;`\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("parse (a.c)"), std::string::npos) << text;
  // The bar ends as a line before the summary.
  EXPECT_NE(text.find("\n3 units: 1 agrees, 1 translated, 1 failed (stub kept)."), std::string::npos)
      << text;
}

}  // namespace
}  // namespace tarnwick::cli
