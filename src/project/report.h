#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "project/project.h"
#include "project/state.h"
#include "settings/settings.h"

// The run's report in its output folder: REPORT.md for people, report.json for programs. Both
// list the units in the run's unit order and hold nothing that depends on timing, so the same
// replies give the same report whatever the number of jobs.
namespace tarnwick::project {

struct ReportInput {
  std::string source;  // as the state records it
  Mode mode = Mode::local;
  std::string model;
  std::optional<settings::Price> price;  // none: a hosted model with no price in the settings
  RunState state;
  std::vector<UnitRecord> units;  // in unit order
  bool crate_compiles = false;
  std::string crate_errors;        // when it does not
  std::vector<std::string> safety;  // the unsafe line, then clippy's
  bool stopped = false;
  std::vector<std::string> layout_notes;  // Skeleton::layout_notes
  std::vector<ApiVerdict> apis;  // the project's APIs checked as call sequences
  // Globals whose initializer the skeleton could not carry over: (Global::id, what and why).
  std::vector<std::pair<std::string, std::string>> data_lost;
  // The pointer parameters the skeleton left raw, each "file:line `function`: `p`: why".
  std::vector<std::string> raw_pointers;
  std::string stop_line;  // why it stopped itself (its budget); empty: the general line
};

// The estimated cost of `in` and `out` tokens at `price`, in US dollars.
double cost_of(const std::optional<settings::Price>& price, std::uint64_t in, std::uint64_t out);

// The totals of a report.
RunSummary summarize(const ReportInput& input);

// Writes REPORT.md and report.json into `out`, each atomically.
Status write_report(const std::filesystem::path& out, const ReportInput& input);

}  // namespace tarnwick::project
