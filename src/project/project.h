#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/stop.h"
#include "project/estimate.h"
#include "project/inventory.h"
#include "project/skeleton.h"
#include "project/units.h"
#include "settings/settings.h"
#include "translate/translate.h"

// A whole project translated unit by unit into one Rust crate in an output folder: skeleton
// first, then the bodies callee-first, each kept only when the whole crate still compiles. The
// run's state lives in the output folder, so a run that was stopped, killed or cut off by a
// power failure resumes where it stopped.
namespace tarnwick::project {

enum class UnitStatus {
  pending,      // not yet translated
  working,      // being translated: `round` of translate::MAX_ATTEMPTS
  translated,   // compiles in the crate; its behaviour not (yet) checked
  failed,       // did not compile: its stub stays, `reason` holds the last errors
  stub,         // compiles, but a body is still todo!()/unimplemented!() or empty where the C
                // has one: `reason` names them; its behaviour is not checked
  agrees,       // compiles, and behaves as the C on every input tried
  differs,      // compiles, and differs from the C: `reason` shows where
  not_checked,  // compiles; the behaviour check could not run it: `reason` says why
};

// Every status, in the order of their values.
inline constexpr UnitStatus ALL_STATUSES[] = {
    UnitStatus::pending, UnitStatus::working, UnitStatus::translated, UnitStatus::failed,
    UnitStatus::stub,    UnitStatus::agrees,  UnitStatus::differs,    UnitStatus::not_checked};

// "pending", "working", "translated", "failed", "stub", "agrees", "differs", "not checked".
const char* status_name(UnitStatus status);

// Whether a unit with `status` is done with: neither pending nor working.
inline bool is_finished(UnitStatus status) {
  return status != UnitStatus::pending && status != UnitStatus::working;
}

// How many units have each status.
class StatusCounts {
 public:
  int& operator[](UnitStatus status) { return n_[static_cast<std::size_t>(status)]; }
  int operator[](UnitStatus status) const { return n_[static_cast<std::size_t>(status)]; }
  // The units whose status is finished (see is_finished).
  int finished() const {
    int n = 0;
    for (UnitStatus s : ALL_STATUSES) n += is_finished(s) ? (*this)[s] : 0;
    return n;
  }

 private:
  std::array<int, std::size(ALL_STATUSES)> n_{};
};

// Whom a run asks: the local server, or the hosted model (which sends the code out).
enum class Mode { local, hosted };

// "local" or "hosted", as the window, the command line and the state name them.
inline const char* mode_name(Mode mode) {
  return mode == Mode::hosted ? "hosted" : "local";
}
// Mode from its name: hosted for "hosted", else local.
inline Mode mode_named(std::string_view name) {
  return name == "hosted" ? Mode::hosted : Mode::local;
}

// What the behaviour check said of one translated unit.
struct BehaviourVerdict {
  UnitStatus status = UnitStatus::not_checked;  // agrees, differs or not_checked
  std::string line;                             // the unit's behaviour line in the report
};

// A unit that compiled, as the behaviour check gets it. Everything it points at lives for the
// call.
struct UnitToCheck {
  const ProjectSources* sources = nullptr;
  const Inventory* inventory = nullptr;
  const Skeleton* skeleton = nullptr;
  std::vector<std::string> ids;  // the unit's functions (Function::id)
  // The crate's files, by path, with the unit and its translated callees in place: the crate
  // the unit compiled in.
  const std::map<std::string, std::string>* crate = nullptr;
  const translate::TranslateConfig* config = nullptr;  // sandbox, scratch folder, stop signal
  std::string cargo;                                   // the cargo the run checks with
};

// The finished project, as the check of its APIs gets it: the units that compiled, the final
// crate. Everything it points at lives for the call.
struct ProjectToCheck {
  const ProjectSources* sources = nullptr;
  const Inventory* inventory = nullptr;
  const Skeleton* skeleton = nullptr;
  // The units that compiled: by name, their functions (Function::id).
  std::map<std::string, std::vector<std::string>> units;
  const std::map<std::string, std::string>* crate = nullptr;
  const translate::TranslateConfig* config = nullptr;
  std::string cargo;
};

// One API of a project checked as one call sequence across its units and files.
struct ApiVerdict {
  std::string name;               // its sequence: "sha_init → sha_update* → sha_final"
  std::vector<std::string> ids;   // its functions (Function::id), in the sequence's order
  std::vector<std::string> files; // theirs, relative to the source
  BehaviourVerdict verdict;       // the sequence's
};

// What the check of a project's APIs found: its APIs, and the verdict it gives each unit one of
// whose functions an API takes, made of the lines of all of the unit's functions.
struct ApiCheck {
  std::vector<ApiVerdict> apis;
  std::map<std::string, BehaviourVerdict> units;  // by unit name
  std::string note;  // why nothing was checked, when so
};

struct RunOptions {
  std::filesystem::path source;  // a folder, or a compile_commands.json
  std::filesystem::path out;     // the output folder: the crate, its state and its report
  int jobs = 0;                  // units in flight; 0: the number of cores
  bool force = false;            // take over an output folder that holds another project's run
  // A worker and the merge ask as the plan said; for them hosted is the caller's consent to a
  // hosted plan sending its code out.
  Mode mode = Mode::local;
  bool behaviour_check = true;
  int behaviour_inputs = settings::DEFAULT_BEHAVIOUR_INPUTS;
  // Checks the behaviour of each unit that compiled, when `behaviour_check` is on; its verdict
  // becomes the unit's status and behaviour line. Empty: units that compile end `translated`.
  // Called from several threads at once, one call per unit.
  std::function<BehaviourVerdict(const UnitToCheck&)> check_unit;
  // Checks the APIs of the finished project, once every unit is done, when `behaviour_check`
  // is on: each API's verdict goes on its member units and into the report. Empty: none.
  std::function<ApiCheck(const ProjectToCheck&)> check_apis;
  // US dollars per million tokens by model (settings.json's "prices"); a hosted model missing
  // here is costed at 0 with a note in the report; a local model costs 0.
  std::map<std::string, settings::Price> prices = settings::default_prices();
  // Where requests go, the models, cargo, the key and the sandbox; its `stop` stops the run
  // cleanly (the state stays resumable) and its `on_progress` is not used.
  translate::TranslateConfig config;
  // US dollars this run may spend on the model: it stops, resumable, before a request could
  // pass it (see Spending in run_context.h). 0: no limit.
  double budget = 0;
  // What the user leaves out of the run: files (relative to the source) or function ids. A
  // function left out keeps its stub and is never sent; a unit with all of its functions left
  // out is not worked on. Recorded in the state, where a worker and the merge read it.
  std::vector<std::string> left_out;
  // Tokens by model (settings.json's "limits"): the answer limit of each request and the room
  // its context has.
  std::map<std::string, settings::ModelLimits> limits = settings::default_limits();
};

// A unit as the plan lists it.
struct PlannedUnit {
  std::string unit;
  std::string file;
  UnitStatus status = UnitStatus::pending;  // finished already when an earlier run finished it
};

// One change in the run, reported as it happens, from any of the run's threads (one at a time).
struct RunEvent {
  enum class Kind {
    planned,  // the inventory and skeleton are done: `total` units, `done` already finished
    unit,     // unit `unit` (of `file`) changed to `status`
    finished, // the run ended: `stopped` when it was stopped before every unit was done
    took_over,  // a worker took over unit `unit`, whose claim by `reason` had expired
  } kind = Kind::unit;
  int total = 0;
  int done = 0;
  std::string unit;  // "parse_line", or "a.c:helper" for a static function; a group joins names
  std::string file;  // relative to the source
  UnitStatus status = UnitStatus::pending;
  int round = 0;
  std::string reason;
  std::uint64_t tokens_in = 0, tokens_out = 0;
  std::chrono::milliseconds took{0};
  bool stopped = false;
  std::vector<PlannedUnit> units;  // with `planned`: every unit, in unit order
  Estimate estimate;               // with `planned`: what the run will send
};

struct RunSummary {
  int total = 0;
  StatusCounts counts;
  std::uint64_t tokens_in = 0, tokens_out = 0;
  double cost = 0;  // estimated, in US dollars; 0 for a local model
  bool stopped = false;
  std::filesystem::path report;  // REPORT.md in the output folder
  Estimate estimate;             // what the run was to send, reckoned when it was opened
  std::string stop_line;         // why the run stopped itself, when it did (its budget)
};

// Runs (or resumes) the project. Fails, before anything is written, with one line for the user
// when the input is bad: no such folder, no sources, an output folder inside the source, or
// one that holds another project's run without `force`.
Result<RunSummary> run_project(const RunOptions& options,
                               const std::function<void(const RunEvent&)>& on_event);

// A run shared by workers that may be on many machines, over a folder they all see: a plan,
// workers that each translate their shard of the units (and help the others), then a merge.
// Given the same replies, its crate and report are those of run_project.
//
// Each unit's result is its record in the output folder, written whole. A worker claims a unit
// before it works on it (see claims.h), and takes a unit only once every unit it calls is
// finished, so its request carries their Rust, as in a local run. Its own shard's units come
// first (every `count`-th unit from `index`); with none of them ready, it takes a ready unit of
// another shard that its own wait for, when no one holds it or its claim expired, and with none
// of those either it waits, polling. It ends once every unit of its shard is finished.
inline constexpr std::chrono::seconds DEFAULT_LEASE{120};  // unless a worker is given another
struct Shard {
  int index = 0;
  int count = 1;
  std::chrono::seconds lease = DEFAULT_LEASE;  // a claim not renewed for this long is taken over
};

// The inventory and the skeleton (fixed, as a run's), the state with the units, the mode and the
// model, and the crate as it stands: a run ready for workers. Checks the input as run_project
// does. The summary counts units finished before (a plan of a folder that was run).
Result<RunSummary> plan_project(const RunOptions& options,
                                const std::function<void(const RunEvent&)>& on_event);

// What a run of `options` would do, read in memory alone: the source's files and every unit
// with all of its functions; with `reckon`, also the estimate of sending each unit that
// `options.left_out` does not wholly leave out, as if none was translated before (reckoning
// builds every unit's request, and takes longer than the reading). Writes nothing and asks no
// model; `options.out` is not used. Fails as run_project does on a bad source.
struct ProjectPreview {
  std::vector<std::string> files;  // relative to the project's root, as the run names them
  std::vector<std::pair<std::string, std::string>> functions;  // (id, file) in inventory order
  std::vector<Unit> units;                                     // in unit order
  Estimate estimate;                                           // with `reckon`
};
Result<ProjectPreview> preview_project(const RunOptions& options, bool reckon);

// Works on `shard` of the run planned in `options.out`, with the plan's source, mode and model
// (`options.source` is not used). The summary counts the shard's units. Fails, sending nothing,
// when the plan is hosted and `options.mode` is not hosted (the state is a file any machine
// of the cluster may have changed; a local plan stays local whatever `options.mode` says). Fails
// when the folder holds no finished plan, the source changed since, or the model did not answer
// (the unit is left for the next worker).
Result<RunSummary> work_project(const RunOptions& options, const Shard& shard,
                                const std::function<void(const RunEvent&)>& on_event);

// Puts every unit's result into the crate, checks the whole crate (a unit that breaks it goes
// back to its stub, with the reason) and writes the report, as the end of a local run does.
// Fails, writing nothing, while some unit is not finished, or when the plan is hosted and
// `options.mode` is not hosted, as work_project.
Result<RunSummary> merge_project(const RunOptions& options,
                                 const std::function<void(const RunEvent&)>& on_event);

// Where a planned run stands, from its output folder alone, whichever machines work on it.
struct ProjectProgress {
  int total = 0;
  StatusCounts counts;  // finished units by status; pending: not finished
  int working = 0;     // live claims
  std::map<std::string, int> hosts;  // live claims by host
  int expired = 0;     // claims whose lease ran out, to be taken over
  bool merged = false; // every unit is finished and the report is written
  bool hosted = false;  // planned for the hosted model
};
Result<ProjectProgress> project_progress(const std::filesystem::path& out);

}  // namespace tarnwick::project
