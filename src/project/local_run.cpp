// A project's run on this machine: run_project with its pool of workers, and plan_project.
#include <algorithm>
#include <stop_token>
#include <thread>

#include "project/crate_check.h"
#include "project/project.h"
#include "project/run.h"
#include "project/unit_work.h"

namespace tarnwick::project {
namespace {

// One of the run's workers: takes the next ready unit, works on it, and writes the crate with
// it, until no unit is left or the run is stopped.
void worker(const RunPlan& plan, Run& run) {
  while (const std::optional<std::size_t> next = run.progress.take_ready(plan, run.halt)) {
    process_unit(plan, run, static_cast<int>(*next), plan.prepared[*next]);
    if (run.progress.phase(*next) == Phase::done) {
      if (Status s = run.progress.write_crate(plan); !s) run.write_failed(s.error());
      const UnitRecord r = run.progress.record(*next);
      tell_unit(run, r, static_cast<int>(r.rounds.size()));
    } else {
      run.progress.set_phase(*next, Phase::waiting);
    }
    run.progress.wake();
  }
}

// The units worked on by `jobs` workers at once (the run's options), then the end of the run.
Result<RunSummary> run_all(const RunPlan& plan, Run& run) {
  const int asked = run.options.jobs;
  unsigned jobs =
      asked > 0 ? static_cast<unsigned>(asked) : std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min<unsigned>(jobs, std::max<size_t>(1, plan.units.size()));
  {
    // A stop, whoever requests it, wakes the workers that wait for a unit.
    const std::stop_callback wake(run.halt.token(), [&] { run.progress.wake(); });
    std::vector<std::jthread> workers;
    for (unsigned j = 0; j < jobs; ++j) workers.emplace_back([&] { worker(plan, run); });
  }
  if (const std::string error = run.progress.write_error(); !error.empty())
    return write_stopped(error);
  return finish(plan, run);
}

// A plan's summary: the units finished before, and the skeleton's tokens.
Result<RunSummary> planned_summary(const RunPlan& plan, Run& run) {
  RunSummary summary;
  summary.total = static_cast<int>(plan.units.size());
  for (const UnitRecord& r : run.progress.records()) ++summary.counts[r.status];
  summary.tokens_in = plan.state.tokens_in;
  summary.tokens_out = plan.state.tokens_out;
  summary.estimate = plan.estimate;
  return summary;
}

}  // namespace

Result<RunSummary> run_project(const RunOptions& options,
                               const std::function<void(const RunEvent&)>& on_event) {
  return with_opened_run(options, on_event, Step::local, run_all);
}

Result<RunSummary> plan_project(const RunOptions& options,
                                const std::function<void(const RunEvent&)>& on_event) {
  return with_opened_run(options, on_event, Step::plan, planned_summary);
}

}  // namespace tarnwick::project
