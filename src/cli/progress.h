#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "project/project.h"
#include "translate/translate.h"

// What the command line writes to standard error while it works: pure text, no streams.
namespace tarnwick::cli {

// A duration as the clock shows it: "0:07", "12:34", "1:02:03".
std::string clock_text(std::chrono::seconds duration);

// The line one step of a single-file translation is shown as.
std::string step_line(const translate::Progress& progress);

// The line a behaviour check phase ("reading", "building", "running", "clippy") is shown as.
std::string behaviour_phase_line(const std::string& phase);

// Where a project run stands: the units planned, those an earlier run had finished (which the
// run does not report again), and this run's units by their latest status (a unit counts once,
// under the status it has now).
struct Tally {
  int total = 0;
  int earlier = 0;     // finished by an earlier run, as the plan said
  project::StatusCounts counts;
  int worked = 0;      // units finished by work done in this run: the run's pace
  int done() const;    // the earlier ones, and this run's in a final status
};

// The time the rest will take at this run's pace so far (the units it worked on, not those an
// earlier run finished); none before it finished one, and none once nothing is left.
std::optional<std::chrono::seconds> estimate_left(const Tally& tally,
                                                  std::chrono::seconds elapsed);

// The progress bar for a terminal `columns` wide, with no line feed and never wider than
// `columns` (so redrawing it in place never wraps):
// "[#######-------] 12/40  8 translated · 3 agree · 1 failed · 2 working  1:23, about 3:10 left".
std::string progress_bar(const Tally& tally, std::chrono::seconds elapsed, int columns);

// The line, for a log, of a unit that reached a final status, with its place in the run:
// "[12/40] parse_line (a.c): agrees, 2 rounds, 3.1 s, 1,234 tokens in, 567 out"; a failed unit
// adds the first line of its reason.
std::string unit_line(const project::RunEvent& event, const Tally& tally);

// The closing line of a run: "40 units: 35 agree, 3 translated, 2 failed (stubs). Report:
// out/REPORT.md".
std::string summary_line(const project::RunSummary& summary);

}  // namespace tarnwick::cli
