#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/stop.h"
#include "project/context.h"
#include "project/inventory.h"
#include "project/project.h"
#include "project/skeleton.h"
#include "project/state.h"
#include "project/units.h"
#include "translate/model_client.h"
#include "translate/translate.h"

// What the stages of a project's run share: its plan, fixed once the run is opened and only
// read after that (every stage past opening takes it const), and its progress, which the run's
// threads change only through the methods of RunProgress, each under its lock.
namespace tarnwick::project {

// A unit before its work: its record with its hashes, the text of a file unit, and why it
// cannot be translated at all.
struct Prepared {
  UnitRecord record;
  std::string text;
  std::string problem;
};

// What the run works from.
struct RunPlan {
  translate::TranslateConfig config;  // the caller's, stopping on the run's own stop signal
  std::string cargo;
  std::string key;
  Mode mode = Mode::local;
  std::string model;
  settings::ModelLimits limits;  // the model's
  std::filesystem::path out;

  ProjectSources sources;
  Inventory inventory;
  Skeleton skeleton;
  InventoryIndex index;          // of the inventory and the skeleton, once the skeleton is fixed
  std::set<std::string> broken;  // modules left out of the crate
  std::vector<Unit> units;
  std::vector<std::string> unit_language;           // "c" for a C unit, else its file's language
  std::map<std::string, std::string> file_modules;  // per-file units: file -> module
  std::vector<Prepared> prepared;                   // by unit
  RunState state;
  std::vector<bool> left_out;  // by unit: all of its functions left out, so it is never sent
  Estimate estimate;           // of the units this run sends
  std::optional<settings::Price> price;  // what its tokens cost (run_price)
};

// Where a unit is in this run: waiting for its turn, being worked on, or done with.
enum class Phase { waiting, running, done };

// The units' records and phases, the first write that failed, and the output crate as last
// written.
class RunProgress {
 public:
  void reset(std::vector<UnitRecord> records, std::vector<Phase> phases);

  UnitRecord record(std::size_t u) const;
  std::vector<UnitRecord> records() const;
  Phase phase(std::size_t u) const;
  void set_phase(std::size_t u, Phase phase);
  // The unit's work is done: `record` is its result.
  void done(std::size_t u, UnitRecord record);
  // The items unit `u` keeps in the crate, by function id (or file, for a file unit).
  std::map<std::string, std::string> items(std::size_t u) const;

  // Waits for a unit whose callees are all done, and marks it running; none once every unit
  // is done or `halt` is requested (wake() must be called when it is).
  std::optional<std::size_t> take_ready(const RunPlan& plan, const platform::StopSignal& halt);
  // Wakes take_ready to look again.
  void wake();
  // The units not finished that take_ready never gave out: those this run sent nothing for.
  int never_taken() const;

  // The output crate with every finished unit in place, or only those before unit `limit`.
  std::map<std::string, std::string> output_crate(const RunPlan& plan,
                                                  std::size_t limit = SIZE_MAX) const;
  // Writes what changed of `files` into the output folder.
  Status write_output(const RunPlan& plan, const std::map<std::string, std::string>& files);
  // Writes the output crate as output_crate gives it.
  Status write_crate(const RunPlan& plan);
  // Puts unit `u` back to its stub, failed for `reason`: its record as it is now, or none when
  // nothing of its own is in the crate.
  std::optional<UnitRecord> back_to_stub(std::size_t u, const std::string& reason);

  // Keeps the first write that failed.
  void write_failed(const std::string& error);
  std::string write_error() const;

 private:
  std::map<std::string, std::string> output_crate_locked(const RunPlan& plan,
                                                         std::size_t limit) const;
  Status write_output_locked(const RunPlan& plan, const std::map<std::string, std::string>& files);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UnitRecord> records_;  // by unit
  std::vector<Phase> phases_;        // by unit
  std::vector<bool> taken_;          // by unit: given out by take_ready
  std::string write_error_;
  std::map<std::string, std::string> written_;  // the output crate's files as last written
};

// Units in a row the model could not be reached for before the run stops: by then every
// further request would fail the same way, and a passing fault (429, 5xx) has had its retries.
inline constexpr int MAX_UNREACHABLE = 3;

// Whether the model is gone: the units in a row it could not be reached for
// (translate::unreachable_reason), as the run's units end, from any of its threads.
class ModelWatch {
 public:
  // Unit `r` ended: one more in the row when it is pending because the model could not be
  // reached, else the row starts again. True when the row reaches MAX_UNREACHABLE.
  bool ended(const UnitRecord& r);
  // Why the model could not be reached ("connection refused") once the row reached
  // MAX_UNREACHABLE; else empty.
  std::string gone() const;

 private:
  mutable std::mutex mutex_;
  int in_a_row_ = 0;
  std::string gone_;
};

// What the run spends on the model, against its budget: a request is sent only when what was
// spent, what the requests in flight were reckoned to spend, and its own reckoned cost all fit.
class Spending {
 public:
  void limit(double budget, std::optional<settings::Price> price);
  // Reserves the reckoned cost of a request of `in` tokens answered in about `out`: none,
  // reserving nothing, when it would pass the budget.
  std::optional<double> reserve(std::uint64_t in, std::uint64_t out);
  // The most tokens an answer to a request of `in` tokens may take within the budget (no
  // budget, or a model that costs nothing: no limit).
  std::uint64_t affordable(std::uint64_t in) const;
  // A request that reserved `reserved` used `in` and `out` tokens (0 and 0: not sent).
  void settle(double reserved, std::uint64_t in, std::uint64_t out);
  double spent() const;
  double budget() const;

 private:
  mutable std::mutex mutex_;
  double budget_ = 0;  // 0: none
  std::optional<settings::Price> price_;
  double spent_ = 0, reserved_ = 0;
};

// A run under way: its options, its stop signal, its progress and its events.
class Run {
 public:
  Run(const RunOptions& options, const std::function<void(const RunEvent&)>& on_event);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const RunOptions& options;
  // Requested when the caller's stop is, or when a write fails.
  platform::StopSignal halt;
  RunProgress progress;
  ModelWatch model;
  Spending spending;

  bool halted() const { return halt.requested(); }
  // Reports `e`, one event at a time whichever thread it comes from.
  void tell(const RunEvent& e);
  // Stops the run after a failed write; the first failure is the one reported.
  void write_failed(const std::string& error);
  // Stops the run, which the next request would take past its budget.
  void over_budget();
  // The line that says the run stopped at its budget; empty when it did not.
  std::string budget_line() const;

 private:
  const std::function<void(const RunEvent&)>& on_event_;
  std::mutex event_mutex_;
  std::atomic<bool> over_budget_{false};
};

// Where the plan's requests go: the scheme, host and port of the mode's address.
std::string model_address(const RunPlan& plan);

// One request to the model as the plan asks it, stopped by the plan's stop signal, its answer
// at most `max_tokens` long.
Result<translate::ModelReply> ask(const RunPlan& plan, const std::string& system,
                                  const std::string& user, int max_tokens = translate::MAX_TOKENS);

// The key of a C unit's record items that holds the other items of its answer (helpers,
// constants, `use` lines, ...) for `module`, beside its functions' ids: "items in parse of
// parse.c:first" for the unit whose first function is `first`.
std::string answer_items_key(const std::string& module, const std::string& first);

// ask, when the run's budget allows a request of `system` and `user` with an answer of the
// `expected` tokens: its answer limited to `max_tokens` and to what the budget has left, so it
// cannot pass the budget, its cost then spent. Otherwise the run stops (over_budget) and the
// request fails as stopped, sending nothing.
Result<translate::ModelReply> ask_within_budget(const RunPlan& plan, Run& run,
                                                const std::string& system, const std::string& user,
                                                int max_tokens, std::uint64_t expected);

// The crate's files with `bodies` in place (answer_items_key's at the end of their module, an
// item that repeats one before it there written once), the broken modules (and the bins naming
// them) left out, the per-file units' modules in `extra`.
std::map<std::string, std::string> crate_files(
    const RunPlan& plan, const std::map<std::string, std::string>& bodies,
    const std::map<std::string, std::string>& extra = {});

// Tells that unit `r` changed, in `round`.
void tell_unit(Run& run, const UnitRecord& r, int round);

// Saves the unit's record; a failed write stops the run.
bool save(const RunPlan& plan, Run& run, const UnitRecord& r);

// The failure of a write that stopped the run (kind io): resumable once the folder can be
// written again.
Failure write_stopped(const std::string& error);

RunEvent planned_event(const RunPlan& plan, const RunProgress& progress, int done);
RunEvent finished_event(int total, int done, bool stopped);

}  // namespace tarnwick::project
