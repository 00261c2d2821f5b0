// A run shared by workers: claims on units between racing workers, the plan / work / merge steps
// against a local run of the fixture with the same scripted model (the same crate and report),
// a merge that finds a unit breaking the whole crate, and the Slurm batch scripts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "project/claims.h"
#include "project/project.h"
#include "project/slurm.h"
#include "project/state.h"
#include "project/units.h"
#include "loop_project.h"
#include "scripted_model.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::ScriptedServer;
using testing::TempDir;
using namespace std::chrono_literals;

Claim claim_of(const std::string& worker, SystemClock::duration lease) {
  return Claim{worker, "host-" + worker, 42, SystemClock::now() + lease};
}

TEST(Claims, OneHolderAtATimeAndOnlyTheHolderRenewsOrReleases) {
  TempDir tmp;
  const Claim a = claim_of("a", 60s), b = claim_of("b", 60s);
  Result<Claimed> first = claim_unit(tmp.path(), "parse + emit", a);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value().kind, Claimed::Kind::taken);
  EXPECT_EQ(claim_unit(tmp.path(), "parse + emit", b).value().kind, Claimed::Kind::held);
  EXPECT_EQ(claim_unit(tmp.path(), "other", b).value().kind, Claimed::Kind::taken);
  EXPECT_FALSE(renew_claim(tmp.path(), "parse + emit", b));
  release_claim(tmp.path(), "parse + emit", b);  // not b's: stays
  ASSERT_TRUE(read_claim(tmp.path(), "parse + emit").value().has_value());
  EXPECT_EQ(read_claim(tmp.path(), "parse + emit").value()->worker, "a");
  Claim renewed = a;
  renewed.expires += 60s;
  EXPECT_TRUE(renew_claim(tmp.path(), "parse + emit", renewed));
  EXPECT_EQ(read_claim(tmp.path(), "parse + emit").value()->expires,
            std::chrono::floor<std::chrono::milliseconds>(renewed.expires));
  release_claim(tmp.path(), "parse + emit", a);
  EXPECT_FALSE(read_claim(tmp.path(), "parse + emit").value().has_value());
  EXPECT_EQ(claim_unit(tmp.path(), "parse + emit", b).value().kind, Claimed::Kind::taken);
  EXPECT_EQ(read_claims(tmp.path()).value().size(), 2u);
}

// A dead worker's claim, and eight workers that find it expired at the same moment, many
// times over: exactly one ends up holding it each time (by taking it over, or by claiming it in
// the instant it was moved away), the claim left is the winner's, and the dead worker can no
// longer renew it.
TEST(Claims, AnExpiredClaimIsTakenOverByExactlyOneOfManyRacingWorkers) {
  TempDir tmp;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string unit = "unit" + std::to_string(round);
    const Claim dead = claim_of("dead", -1s);
    ASSERT_EQ(claim_unit(tmp.path(), unit, dead).value().kind, Claimed::Kind::taken);
    std::atomic<int> go{0}, won{0}, errors{0};
    std::vector<std::string> winners(8);
    std::vector<std::thread> takers;
    for (int t = 0; t < 8; ++t)
      takers.emplace_back([&, t] {
        ++go;
        while (go.load() < 8) std::this_thread::yield();
        const Claim mine = claim_of("w" + std::to_string(t), 60s);
        Result<Claimed> r = claim_unit(tmp.path(), unit, mine);
        if (!r) {
          ++errors;
        } else if (r.value().kind != Claimed::Kind::held) {
          ++won;
          winners[t] = mine.worker;
          const bool took_over = r.value().kind == Claimed::Kind::took_over;
          if (took_over && (!r.value().previous || r.value().previous->worker != "dead")) ++errors;
        }
      });
    for (std::thread& t : takers) t.join();
    EXPECT_EQ(errors.load(), 0);
    ASSERT_EQ(won.load(), 1);
    std::string winner;
    for (const std::string& w : winners) winner += w;
    ASSERT_TRUE(read_claim(tmp.path(), unit).value().has_value());
    EXPECT_EQ(read_claim(tmp.path(), unit).value()->worker, winner);
    EXPECT_FALSE(renew_claim(tmp.path(), unit, claim_of("dead", 60s)));
    release_claim(tmp.path(), unit, claim_of(winner, 60s));
  }
  // Released, nothing is left behind: no claim, marker or temporary file.
  EXPECT_TRUE(fs::is_empty(tmp / ".tarnwick" / "claims"));
}

using testing::crate_in;
using testing::report_of;

class ShardedRun : public ::testing::Test, protected testing::ScriptedRun {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cargo.empty()) << "cargo is needed for these tests";
    fs::copy(RUN_FIXTURE_DIR, src, fs::copy_options::recursive);
  }

  RunOptions options(const fs::path& out) {
    return run_options(src, out, 2, server.url("/v1/chat/completions"));
  }

  // Workers for `shards` of `count` side by side, each on a thread of its own.
  void work(const fs::path& out, const std::vector<int>& shards, int count) {
    std::vector<std::thread> workers;
    std::vector<std::string> errors(shards.size());
    for (size_t i = 0; i < shards.size(); ++i)
      workers.emplace_back([&, i] {
        const Result<RunSummary> r = work_project(options(out), Shard{shards[i], count, 30s},
                                                  nullptr);
        if (!r) errors[i] = r.error();
      });
    for (std::thread& t : workers) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
  }

  fs::path src = tmp / "fixture";
  ScriptedServer server{
      [](size_t, const RecordedRequest& r) { return testing::project_answer(r); }};
};

// Plan, three workers at once, merge: the crate and both reports are the local run's. Before
// that, one worker alone finishes its own shard (doing the ready units of the others that its
// own wait on), and the merge refuses while units are left.
TEST_F(ShardedRun, PlanWorkAndMergeGiveTheLocalRunsCrateAndReport) {
  ASSERT_TRUE(run_project(options(tmp / "local"), nullptr).ok());
  const size_t local_requests = server.request_count();

  const fs::path out = tmp / "sharded";
  const Result<RunSummary> planned = plan_project(options(out), nullptr);
  ASSERT_TRUE(planned) << planned.error();
  EXPECT_EQ(server.request_count(), local_requests) << "the fixture's skeleton needs no model";
  const RunState state = read_state(out).state;
  ASSERT_EQ(static_cast<int>(state.units.size()), planned.value().total);
  EXPECT_EQ(state.mode, Mode::local);

  work(out, {2}, 3);
  std::set<std::string> finished;
  const std::map<std::string, UnitRecord> recorded = read_units(out).value();
  for (const auto& [name, r] : recorded)
    if (r.status != UnitStatus::pending && r.status != UnitStatus::working) finished.insert(name);
  for (size_t u = 2; u < state.units.size(); u += 3) EXPECT_TRUE(finished.contains(state.units[u]));
  EXPECT_LT(finished.size(), state.units.size());
  const Result<RunSummary> early = merge_project(options(out), nullptr);
  ASSERT_FALSE(early.ok());
  EXPECT_NE(early.error().find("not finished yet"), std::string::npos) << early.error();
  EXPECT_FALSE(fs::exists(out / "report.json"));

  work(out, {0, 1, 2}, 3);
  EXPECT_TRUE(read_claims(out).value().empty());
  const Result<RunSummary> merged = merge_project(options(out), nullptr);
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(server.request_count(), 2 * local_requests) << "a unit was asked for twice";
  EXPECT_EQ(crate_in(out), crate_in(tmp / "local"));
  EXPECT_EQ(testing::read_file(out / "REPORT.md"), testing::read_file(tmp / "local" / "REPORT.md"));
  EXPECT_EQ(testing::read_file(out / "report.json"),
            testing::read_file(tmp / "local" / "report.json"));
  EXPECT_EQ(report_of(out)["crate"]["compiles"], true);
}

// A loop of functions cut into units, some calling a unit after them: workers take them as the
// local run does, and the merge gives the local run's crate.
TEST_F(ShardedRun, AGroupCutIntoUnitsIsSharedAsTheLocalRunTakesIt) {
  for (const auto& e : fs::directory_iterator(src)) fs::remove(e.path());
  testing::write_file(src / "ring.c", testing::loop_of_functions(5 * MAX_UNIT_FUNCTIONS));
  ASSERT_TRUE(run_project(options(tmp / "local"), nullptr).ok());
  const fs::path out = tmp / "sharded";
  ASSERT_TRUE(plan_project(options(out), nullptr).ok());
  EXPECT_EQ(read_state(out).state.units.size(), 5u);
  work(out, {0, 1, 2}, 3);
  ASSERT_TRUE(merge_project(options(out), nullptr).ok());
  EXPECT_EQ(crate_in(out), crate_in(tmp / "local"));
  EXPECT_EQ(report_of(out)["crate"]["compiles"], true);
}

// A claim left by a worker that died is taken over once its lease ran out, and the worker says
// whose it was; a folder without a plan is refused.
TEST_F(ShardedRun, AWorkerTakesOverTheClaimOfAWorkerThatDied) {
  const fs::path out = tmp / "out";
  EXPECT_NE(work_project(options(out), Shard{0, 1, 30s}, nullptr).error().find("holds no planned run"),
            std::string::npos);
  ASSERT_TRUE(plan_project(options(out), nullptr).ok());
  const std::string first = read_state(out).state.units.front();
  ASSERT_EQ(claim_unit(out, first, Claim{"dead-worker", "elsewhere", 7, SystemClock::now() + 2s})
                .value()
                .kind,
            Claimed::Kind::taken);
  std::vector<RunEvent> took;
  const auto started = std::chrono::steady_clock::now();
  const Result<RunSummary> r = work_project(options(out), Shard{0, 1, 30s}, [&](const RunEvent& e) {
    if (e.kind == RunEvent::Kind::took_over) took.push_back(e);
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << "taken before its lease ran out";
  ASSERT_EQ(took.size(), 1u);
  EXPECT_EQ(took[0].unit, first);
  EXPECT_EQ(took[0].reason, "worker dead-worker on elsewhere (pid 7)");
  EXPECT_EQ(r.value().counts[UnitStatus::pending], 0);
  EXPECT_TRUE(merge_project(options(out), nullptr).ok());
}

// A worker whose model does not answer ends with the unit named, leaves it unfinished and
// unclaimed for the next worker, and the merge refuses; a worker that can reach the model then
// finishes the shard.
TEST_F(ShardedRun, AWorkerWhoseModelDoesNotAnswerLeavesTheUnitForTheNext) {
  const fs::path out = tmp / "out";
  ASSERT_TRUE(plan_project(options(out), nullptr).ok());
  RunOptions unreachable = options(out);
  unreachable.config.local_url =
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1/chat/completions";
  unreachable.config.retry_wait_scale = 0;
  const Result<RunSummary> r = work_project(unreachable, Shard{0, 1, 30s}, nullptr);
  ASSERT_FALSE(r.ok());
  const std::string first = read_state(out).state.units.front();
  EXPECT_TRUE(r.error().starts_with("Unit " + first + " could not be translated: ")) << r.error();
  const std::optional<UnitRecord> left = read_unit(out, first).value();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->status, UnitStatus::pending);
  EXPECT_TRUE(read_claims(out).value().empty());
  EXPECT_FALSE(merge_project(options(out), nullptr).ok());
  const Result<RunSummary> again = work_project(options(out), Shard{0, 1, 30s}, nullptr);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again.value().counts[UnitStatus::pending], 0);
}

// A finished unit whose Rust compiled with its callees but breaks the whole crate goes back to
// its stub at the merge, failed with the errors; the rest of the crate stays and compiles.
TEST_F(ShardedRun, TheMergePutsAUnitThatBreaksTheCrateBackToItsStub) {
  const fs::path out = tmp / "out";
  ASSERT_TRUE(plan_project(options(out), nullptr).ok());
  work(out, {0}, 1);
  std::map<std::string, UnitRecord> records = read_units(out).value();
  ASSERT_TRUE(records.contains("scaled"));
  UnitRecord& broken = records["scaled"];
  ASSERT_EQ(broken.items.size(), 1u);
  std::string& item = broken.items.begin()->second;
  const size_t body = item.find("panic!");
  ASSERT_NE(body, std::string::npos) << item;
  item.insert(body, "let _ = crate::no_such_module::f();\n    ");
  ASSERT_TRUE(write_unit(out, broken).ok());

  const Result<RunSummary> merged = merge_project(options(out), nullptr);
  ASSERT_TRUE(merged) << merged.error();
  const json report = report_of(out);
  EXPECT_EQ(report["crate"]["compiles"], true) << report["crate"]["errors"];
  bool seen = false;
  for (const json& unit : report["units"]) {
    if (unit["unit"] != "scaled") continue;
    seen = true;
    EXPECT_EQ(unit["status"], "failed");
    const std::string reason = unit["reason"];
    EXPECT_NE(reason.find("the whole crate does not compile with it"), std::string::npos) << reason;
    EXPECT_NE(reason.find("no_such_module"), std::string::npos) << reason;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(read_unit(out, "scaled").value()->status, UnitStatus::failed);
  const std::string all = crate_in(out)["src/util.rs"];
  EXPECT_EQ(all.find("no_such_module"), std::string::npos) << all;
  EXPECT_NE(all.find(testing::translated_marker("is_odd")), std::string::npos) << all;
  EXPECT_EQ(merged.value().counts[UnitStatus::failed], 2);
}

// A plan made for the hosted model is worked on and merged only by a caller that asks for hosted
// itself: the state is a file in a shared folder, and whoever can change it must not get the
// code sent out. Without that, nothing reaches either server; with it, the run goes on as
// planned. A local plan stays local for a caller that allows hosted.
TEST_F(ShardedRun, AHostedPlanGoesOnOnlyWhenTheCallerAsksForHosted) {
  ScriptedServer hosted{[](size_t, const RecordedRequest& r) {
    return testing::project_answer(r, {"checksum"}, false);
  }};
  const auto asking = [&](const fs::path& out, Mode mode) {
    RunOptions o = options(out);
    o.mode = mode;
    o.config.hosted_url = hosted.url("/v1/messages");
    o.config.lookup_key = [] { return std::optional<std::string>("sk-test"); };
    return o;
  };
  const fs::path out = tmp / "hosted";
  ASSERT_TRUE(plan_project(asking(out, Mode::hosted), nullptr).ok());
  ASSERT_EQ(read_state(out).state.mode, Mode::hosted);
  const std::string refused = "The run in " + out.string() +
                              " was planned for the hosted model, which sends its code to the "
                              "hosted service; to allow that from this machine, give --hosted.";
  std::vector<RunEvent> events;
  const auto seen = [&](const RunEvent& e) { events.push_back(e); };
  const Result<RunSummary> worked = work_project(asking(out, Mode::local), Shard{0, 1, 30s}, seen);
  ASSERT_FALSE(worked.ok());
  EXPECT_EQ(worked.error(), refused);
  const Result<RunSummary> merged = merge_project(asking(out, Mode::local), seen);
  ASSERT_FALSE(merged.ok());
  EXPECT_EQ(merged.error(), refused);
  EXPECT_TRUE(events.empty()) << "refused after it planned";
  EXPECT_EQ(hosted.request_count(), 0u);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(read_units(out).value().empty());

  ASSERT_TRUE(work_project(asking(out, Mode::hosted), Shard{0, 1, 30s}, nullptr).ok());
  EXPECT_GT(hosted.request_count(), 0u);
  for (const RecordedRequest& r : hosted.requests()) EXPECT_EQ(r.header("x-api-key"), "sk-test");
  ASSERT_TRUE(merge_project(asking(out, Mode::hosted), nullptr).ok());
  EXPECT_EQ(report_of(out)["mode"], "hosted");

  const fs::path local = tmp / "local";
  const size_t hosted_before = hosted.request_count();
  ASSERT_TRUE(plan_project(asking(local, Mode::local), nullptr).ok());
  ASSERT_TRUE(work_project(asking(local, Mode::hosted), Shard{0, 1, 30s}, nullptr).ok());
  EXPECT_GT(server.request_count(), 0u);
  EXPECT_EQ(hosted.request_count(), hosted_before);
}

// The batch scripts: an array task per shard, the merge after it, every path quoted for sh, and
// options sbatch would misread refused.
TEST(SlurmScripts, RunAWorkerPerTaskAndTheMergeWithEveryPathQuoted) {
  SlurmJob job;
  job.out = "/shared/it's here/out";
  job.executable = "/opt/tarnwick/bin/tarnwick";
  job.tasks = 4;
  job.partition = "batch";
  job.time = "2:00:00";
  job.lease_seconds = 30;
  const Result<SlurmScripts> s = slurm_scripts(job);
  ASSERT_TRUE(s) << s.error();
  const std::string& work = s.value().work;
  EXPECT_TRUE(work.starts_with("#!/bin/sh\n"));
  for (const char* line :
       {"#SBATCH --array=0-3\n", "#SBATCH --partition=batch\n", "#SBATCH --time=2:00:00\n",
        "#SBATCH --output=work-%A_%a.log\n",
        "exec '/opt/tarnwick/bin/tarnwick' project work '/shared/it'\\''s here/out' "
        "--shard \"$SLURM_ARRAY_TASK_ID/4\" --lease 30\n"})
    EXPECT_NE(work.find(line), std::string::npos) << line << "\n" << work;
  EXPECT_NE(s.value().merge.find("exec '/opt/tarnwick/bin/tarnwick' project merge "
                                 "'/shared/it'\\''s here/out'\n"),
            std::string::npos)
      << s.value().merge;
  EXPECT_EQ(s.value().merge.find("--array"), std::string::npos);
  EXPECT_EQ(s.value().folder, fs::path("/shared/it's here/out/.tarnwick/slurm"));
  job.out = "/shared/out";
  EXPECT_NE(slurm_scripts(job).value().work.find("#SBATCH --output=/shared/out/.tarnwick/slurm/"
                                                 "work-%A_%a.log\n"),
            std::string::npos);
  // A hosted plan's consent, given to `project slurm`, goes to every task and the merge.
  job.hosted = true;
  EXPECT_NE(slurm_scripts(job).value().work.find("--lease 30 --hosted\n"), std::string::npos);
  EXPECT_NE(slurm_scripts(job).value().merge.find("project merge '/shared/out' --hosted\n"),
            std::string::npos);

  // A `%` of the folder's own is written as Slurm reads a literal one; the patterns stay.
  job.out = "/shared/100%_done/out%j";
  const Result<SlurmScripts> percent = slurm_scripts(job);
  ASSERT_TRUE(percent) << percent.error();
  EXPECT_NE(percent.value().work.find("#SBATCH --output=/shared/100%%_done/out%%j/.tarnwick/slurm/"
                                      "work-%A_%a.log\n"),
            std::string::npos)
      << percent.value().work;
  EXPECT_NE(percent.value().merge.find("#SBATCH --output=/shared/100%%_done/out%%j/.tarnwick/"
                                       "slurm/merge-%j.log\n"),
            std::string::npos)
      << percent.value().merge;

  const struct {
    const char* what;
    int tasks;
    const char* partition;
    const char* time;
  } refused[] = {
      {"no tasks", 0, "", ""},
      {"a partition with a line of its own", 2, "batch\n#SBATCH --uid=0", ""},
      {"a partition with a space", 2, "a b", ""},
      {"a time with a quote", 2, "", "1'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    job.tasks = c.tasks;
    job.partition = c.partition;
    job.time = c.time;
    EXPECT_FALSE(slurm_scripts(job).ok());
  }
}

}  // namespace
}  // namespace tarnwick::project
