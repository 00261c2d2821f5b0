// A run shared by workers over one output folder: a worker's shard (work_project), the merge,
// and where a planned run stands.
#include <unistd.h>

#include <thread>

#include "platform/files.h"
#include "project/claims.h"
#include "project/crate_check.h"
#include "project/project.h"
#include "project/run.h"
#include "project/unit_work.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;

constexpr auto POLL = std::chrono::milliseconds(100);

// A worker's shard of the plan's units.
struct ShardWork {
  const RunPlan& plan;
  const Shard& shard;
  // What each unit of the shard waits for, all the way down: the only units of other shards
  // it ever takes.
  std::vector<std::vector<int>> below;

  ShardWork(const RunPlan& plan, const Shard& shard) : plan(plan), shard(shard) {
    below.resize(plan.units.size());
    for (size_t u = 0; u < plan.units.size(); ++u)
      if (owns(u)) below[u] = reachable_units(plan.units, static_cast<int>(u));
  }
  bool owns(size_t u) const { return static_cast<int>(u % shard.count) == shard.index; }
};

// A unit this worker claimed, and the expired claim it took over, if it did.
struct Taken {
  int unit = -1;
  std::optional<Claim> previous;
};

// Marks the units whose records other workers have finished since.
Status read_finished(const RunPlan& plan, Run& run) {
  for (size_t u = 0; u < plan.units.size(); ++u) {
    if (run.progress.phase(u) == Phase::done) continue;
    Result<std::optional<UnitRecord>> r = read_unit(plan.out, plan.units[u].name);
    if (!r) return r.failure();
    if (!still_holds(r.value(), plan.prepared[u].record)) continue;
    drop_drafts(*r.value());
    run.progress.done(u, std::move(*r.value()));
  }
  return ok_status();
}

bool ready(const RunPlan& plan, const RunProgress& progress, size_t u) {
  if (progress.phase(u) != Phase::waiting) return false;
  for (int c : plan.units[u].callees)
    if (progress.phase(c) != Phase::done) return false;
  return true;
}

// The units of other shards that the shard's unfinished units wait for; none once every unit
// of the shard is finished.
std::optional<std::vector<bool>> still_needed(const ShardWork& work, const RunProgress& progress) {
  bool own_left = false;
  std::vector<bool> needed(work.plan.units.size(), false);
  for (size_t u = 0; u < work.plan.units.size(); ++u) {
    if (!work.owns(u) || progress.phase(u) == Phase::done) continue;
    own_left = true;
    for (int c : work.below[u]) needed[c] = true;
  }
  if (!own_left) return std::nullopt;
  return needed;
}

// The next unit to work on, claimed for `mine`: its own units first, then the units of other
// shards that its own wait for, when they are ready and unclaimed or their claim expired (a
// shard whose task has not started yet, as a cluster may run fewer tasks at once than there
// are, or whose worker died holds up no one). None when no unit is ready.
Result<std::optional<Taken>> claim_next(const ShardWork& work, Run& run, Claim& mine,
                                        const std::vector<bool>& needed) {
  const RunPlan& plan = work.plan;
  for (const bool own : {true, false}) {
    for (size_t u = 0; u < plan.units.size(); ++u) {
      if (work.owns(u) != own || (!own && !needed[u]) || !ready(plan, run.progress, u)) continue;
      mine.expires = SystemClock::now() + work.shard.lease;
      Result<Claimed> claimed = claim_unit(plan.out, plan.units[u].name, mine);
      if (!claimed) return write_stopped(claimed.error());
      if (claimed.value().kind == Claimed::Kind::held) continue;
      // Finished by its holder between our look and our claim: nothing to do.
      const Result<std::optional<UnitRecord>> done = read_unit(plan.out, plan.units[u].name);
      if (!done) return done.failure();
      if (still_holds(done.value(), plan.prepared[u].record)) {
        if (Status s = release_claim(plan.out, plan.units[u].name, mine); !s)
          return write_stopped(s.error());
        continue;
      }
      return std::optional<Taken>(Taken{static_cast<int>(u), claimed.value().previous});
    }
  }
  return std::optional<Taken>();
}

// Works on the unit `taken` under its lease and releases it. Answers why it is not finished
// ("stopped", or the model's failure), or nothing when it is.
Result<std::string> work_on(const ShardWork& work, Run& run, const Taken& taken,
                            const Claim& mine) {
  const RunPlan& plan = work.plan;
  const int next = taken.unit;
  const std::string& name = plan.units[next].name;
  if (taken.previous) {
    RunEvent e;
    e.kind = RunEvent::Kind::took_over;
    e.unit = name;
    e.file = plan.units[next].file;
    e.reason = "worker " + taken.previous->worker + " on " + taken.previous->host + " (pid " +
               std::to_string(taken.previous->pid) + ")";
    run.tell(e);
  }
  run.progress.set_phase(next, Phase::running);
  {
    LeaseKeeper keeper(plan.out, name, mine, work.shard.lease);
    process_unit(plan, run, next, plan.prepared[next]);
  }
  const Status released = release_claim(plan.out, name, mine);
  if (const std::string error = run.progress.write_error(); !error.empty())
    return write_stopped(error);
  if (!released) return write_stopped(released.error());
  const bool done = run.progress.phase(next) == Phase::done;
  const UnitRecord r = run.progress.record(next);
  if (done && is_finished(r.status)) {
    tell_unit(run, r, static_cast<int>(r.rounds.size()));
    return std::string();
  }
  run.progress.set_phase(next, Phase::waiting);
  return done ? r.reason : std::string("stopped");
}

// The shard's units as they stand.
RunSummary shard_summary(const ShardWork& work, const Run& run) {
  RunSummary summary;
  for (size_t u = 0; u < work.plan.units.size(); ++u) {
    if (!work.owns(u)) continue;
    const bool done = run.progress.phase(u) == Phase::done;
    const UnitRecord r = done ? run.progress.record(u) : UnitRecord{};
    ++summary.total;
    ++summary.counts[done ? r.status : UnitStatus::pending];
    summary.tokens_in += r.tokens_in;
    summary.tokens_out += r.tokens_out;
  }
  summary.stopped = run.halted();
  return summary;
}

// Works on the shard's units, and on those of other shards they wait for, until every unit of
// the shard is finished, the run is stopped, or the model did not answer.
Result<RunSummary> work_shard(const RunPlan& plan, Run& run, const Shard& shard) {
  const ShardWork work(plan, shard);
  Claim mine{new_worker_id(), platform::host_name(), static_cast<long>(::getpid()), {}};
  std::string gave_up;  // why a unit could not be worked on: the model did not answer
  while (!run.halted()) {
    if (Status s = read_finished(plan, run); !s) return s.failure();
    const std::optional<std::vector<bool>> needed = still_needed(work, run.progress);
    if (!needed) break;
    const Result<std::optional<Taken>> next = claim_next(work, run, mine, *needed);
    if (!next) return next.failure();
    if (!next.value()) {
      // Everything left waits on units in other workers' hands.
      platform::wait_unless_stopped(&run.halt, POLL);
      continue;
    }
    const Result<std::string> why = work_on(work, run, *next.value(), mine);
    if (!why) return why.failure();
    if (why.value().empty() || run.halted()) continue;
    // The model did not answer: the unit stays for the next worker, and this one ends.
    gave_up =
        "Unit " + plan.units[next.value()->unit].name + " could not be translated: " + why.value();
    break;
  }
  const RunSummary summary = shard_summary(work, run);
  run.tell(finished_event(summary.total, summary.total - summary.counts[UnitStatus::pending],
                          summary.stopped));
  if (!gave_up.empty()) return Failure{gave_up};
  return summary;
}

// The merge, once every unit is finished.
Result<RunSummary> merge_all(const RunPlan& plan, Run& run) {
  std::vector<std::string> left;
  for (size_t u = 0; u < plan.units.size(); ++u)
    if (run.progress.phase(u) != Phase::done) left.push_back(plan.units[u].name);
  if (!left.empty())
    return Failure{std::to_string(left.size()) + (left.size() == 1 ? " unit is" : " units are") +
                   " not finished yet (" + left.front() + (left.size() > 1 ? ", ..." : "") +
                   "): run the workers again (tarnwick project work " + plan.out.string() +
                   " --shard I/N), then merge."};
  return finish(plan, run);
}

}  // namespace

Result<RunSummary> work_project(const RunOptions& options, const Shard& shard,
                                const std::function<void(const RunEvent&)>& on_event) {
  if (shard.count < 1 || shard.index < 0 || shard.index >= shard.count)
    return Failure{"A shard is I/N with 0 <= I < N."};
  if (shard.lease < std::chrono::seconds(3)) return Failure{"A lease lasts 3 seconds or more."};
  return with_opened_run(options, on_event, Step::work, [&](const RunPlan& plan, Run& run) {
    return work_shard(plan, run, shard);
  });
}

Result<RunSummary> merge_project(const RunOptions& options,
                                 const std::function<void(const RunEvent&)>& on_event) {
  return with_opened_run(options, on_event, Step::merge, merge_all);
}

Result<ProjectProgress> project_progress(const fs::path& out_folder) {
  std::error_code ec;
  const fs::path out = fs::weakly_canonical(fs::absolute(out_folder, ec), ec);
  if (Status s = check_output_folder(out); !s) return s.failure();
  Result<RunState> planned = planned_state(out);
  if (!planned) return planned.failure();
  ProjectProgress p;
  p.total = static_cast<int>(planned.value().units.size());
  for (const std::string& name : planned.value().units) {
    const Result<std::optional<UnitRecord>> r = read_unit(out, name);
    if (!r) return r.failure();
    const UnitStatus s =
        r.value() && is_finished(r.value()->status) ? r.value()->status : UnitStatus::pending;
    ++p.counts[s];
  }
  const Result<std::vector<Claim>> claims = read_claims(out);
  if (!claims) return claims.failure();
  const auto now = SystemClock::now();
  for (const Claim& c : claims.value()) {
    if (c.expires > now) {
      ++p.working;
      ++p.hosts[c.host];
    } else {
      ++p.expired;
    }
  }
  const Result<bool> reported = platform::file_beneath(out, "report.json");
  if (!reported) return reported.failure();
  p.merged = p.counts[UnitStatus::pending] == 0 && reported.value();
  p.hosted = planned.value().mode == Mode::hosted;
  return p;
}

}  // namespace tarnwick::project
