// A project's run on this machine: run_project with its pool of workers, and plan_project.
#include <unistd.h>

#include <algorithm>
#include <stop_token>
#include <thread>

#include "platform/files.h"
#include "project/claims.h"
#include "project/crate_check.h"
#include "project/project.h"
#include "project/run.h"
#include "project/unit_work.h"

namespace tarnwick::project {
namespace {

// One of the run's workers: takes the next ready unit, works on it under a claim (so the
// folder's status counts it as being worked on), and writes the crate with it, until no unit is
// left or the run is stopped.
void worker(const RunPlan& plan, Run& run, Claim mine) {
  while (const std::optional<std::size_t> next = run.progress.take_ready(plan, run.halt)) {
    const std::string& name = plan.units[*next].name;
    mine.expires = SystemClock::now() + DEFAULT_LEASE;
    // A claim that cannot be written only leaves the unit out of the status' count.
    const Result<Claimed> claimed = claim_unit(plan.out, name, mine);
    {
      std::optional<LeaseKeeper> keeper;
      if (claimed && claimed.value().kind != Claimed::Kind::held)
        keeper.emplace(plan.out, name, mine, DEFAULT_LEASE);
      process_unit(plan, run, static_cast<int>(*next), plan.prepared[*next]);
    }
    if (claimed) release_claim(plan.out, name, mine);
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

// The line of a run stopped because the model is gone, with `gone` why it could not be reached.
std::string model_gone_line(const RunPlan& plan, const Run& run, const std::string& gone) {
  const int not_sent = run.progress.never_taken();
  return "The model at " + model_address(plan) + " could not be reached (" + gone + ") for " +
         std::to_string(MAX_UNREACHABLE) + " units in a row; " + std::to_string(not_sent) +
         (not_sent == 1 ? " unit was" : " units were") + " not sent. Run again to resume.";
}

// The units worked on by `jobs` workers at once (the run's options), then the end of the run;
// when the model is gone, the end of a stopped run and the line that says so.
Result<RunSummary> run_all(const RunPlan& plan, Run& run) {
  const int asked = run.options.jobs;
  unsigned jobs =
      asked > 0 ? static_cast<unsigned>(asked) : std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min<unsigned>(jobs, std::max<size_t>(1, plan.units.size()));
  // The run holds the folder alone: a claim there is left from a run that was killed.
  if (Status s = clear_claims(plan.out); !s) return write_stopped(s.error());
  const Claim mine{new_worker_id(), platform::host_name(), static_cast<long>(::getpid()), {}};
  {
    // A stop, whoever requests it, wakes the workers that wait for a unit.
    const std::stop_callback wake(run.halt.token(), [&] { run.progress.wake(); });
    std::vector<std::jthread> workers;
    for (unsigned j = 0; j < jobs; ++j) workers.emplace_back([&] { worker(plan, run, mine); });
  }
  if (const std::string error = run.progress.write_error(); !error.empty())
    return write_stopped(error);
  const Result<RunSummary> finished = finish(plan, run);
  if (const std::string gone = run.model.gone(); !gone.empty() && finished)
    return Failure{model_gone_line(plan, run, gone), Failure::Kind::model};
  return finished;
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
