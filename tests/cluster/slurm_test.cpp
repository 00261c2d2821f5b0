// The fixture project on a real single-node Slurm cluster (started by scripts/slurm.sh as a
// ctest fixture): planned, submitted with `tarnwick project slurm` as an array of 4 tasks and a
// merge job, against a scripted model on 127.0.0.1 that the tasks reach through the settings of
// a home of the test's own. The merged crate and report are those of a local run; a task killed
// in the middle of a unit leaves a claim that the re-run's workers take over; the earlier merge
// that a re-run cancels is only ever our own.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "platform/process.h"
#include "project/claims.h"
#include "project/state.h"
#include "../project/scripted_model.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Ran {
  int status = -1;
  std::string out, err;
};

class SlurmCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the cluster's daemons and tasks need root";
    cargo_ = toolchain_cargo();
    ASSERT_TRUE(cargo_.has_value()) << "cargo is needed";
    ASSERT_TRUE(fs::exists(SLURM_CLUSTER_CONF))
        << "the cluster is not up: scripts/slurm.sh start " << fs::path(SLURM_CLUSTER_CONF).parent_path();
    fs::copy(CLUSTER_FIXTURE, src_, fs::copy_options::recursive);
    const nlohmann::json settings = {{"localUrl", server_.url("/v1/chat/completions")},
                                     {"behaviourCheck", false}};
    write_file(tmp_ / "config" / "tarnwick" / "settings.json", settings.dump());
    const Ran up = slurm("scontrol", {"ping"});
    ASSERT_NE(up.out.find("is UP"), std::string::npos) << up.out << up.err;
  }
  void TearDown() override {
    release_ = true;
    for (const std::string& job : jobs_) slurm("scancel", {job});
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {
        "HOME=" + (tmp_ / "home").string(),
        "XDG_CONFIG_HOME=" + (tmp_ / "config").string(),
        "XDG_CACHE_HOME=" + (tmp_ / "cache").string(),
        "PATH=" + cargo_->parent_path().string() + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin",
        "LANG=C.UTF-8",
        std::string("SLURM_CONF=") + SLURM_CLUSTER_CONF,
    };
    for (const char* name : {"RUSTUP_HOME", "CARGO_HOME", "RUSTUP_TOOLCHAIN"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    return env;
  }

  Ran run(const std::string& program, const std::vector<std::string>& args) const {
    platform::ProcessOptions o;
    o.env = environment();
    o.time_limit = 300s;
    const Result<platform::ProcessResult> r = platform::run_process(program, args, o);
    if (!r) return {-1, "", r.error()};
    return {r.value().exit_code, r.value().out.bytes, r.value().err.bytes};
  }
  Ran tarnwick(const std::vector<std::string>& args) const { return run(TARNWICK_EXECUTABLE, args); }
  Ran slurm(const std::string& tool, const std::vector<std::string>& args) const {
    return run(tool, args);
  }

  // `tarnwick project slurm DIR --tasks 4 --lease SECONDS`: the array's and the merge's job ids.
  std::pair<std::string, std::string> submit(const fs::path& dir, int lease = 5) {
    const Ran r = tarnwick(
        {"project", "slurm", dir.string(), "--tasks", "4", "--lease", std::to_string(lease)});
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    const std::regex ids("^([0-9]+) ([0-9]+)\n$");
    if (!std::regex_match(r.out, m, ids)) {
      ADD_FAILURE() << "no job ids in: " << r.out << r.err;
      return {};
    }
    jobs_.push_back(m[1]);
    jobs_.push_back(m[2]);
    return {m[1], m[2]};
  }

  // The job's state as the controller has it ("PENDING", "COMPLETED", ...).
  std::string state_of(const std::string& job) const {
    const Ran r = run("scontrol", {"show", "job", job});
    std::smatch m;
    const std::regex state("JobState=([A-Z_]+)");
    return std::regex_search(r.out, m, state) ? std::string(m[1]) : "";
  }

  // Waits until `job` has ended (and answers its state), at most `limit`.
  std::string wait_for(const std::string& job, std::chrono::seconds limit = 150s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string s = state_of(job);
      if (s != "PENDING" && s != "RUNNING" && s != "CONFIGURING" && s != "COMPLETING" && !s.empty())
        return s;
      std::this_thread::sleep_for(500ms);
    }
    return "still " + state_of(job);
  }

  // Waits until no task of the array `job` is left in the queue.
  bool wait_for_array(const std::string& job, std::chrono::seconds limit = 150s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (run("squeue", {"-h", "-j", job}).out.empty()) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

  // The local run the sharded ones must equal.
  fs::path local_run() {
    const fs::path out = tmp_ / "local";
    const Ran r = tarnwick({"project", src_.string(), "--out", out.string(), "--jobs", "4"});
    EXPECT_EQ(r.status, 1) << r.err;  // checksum never compiles
    EXPECT_TRUE(fs::exists(out / "report.json")) << r.err;
    return out;
  }

  void expect_same_result(const fs::path& out, const fs::path& local) const {
    EXPECT_EQ(crate_in(out), crate_in(local));
    EXPECT_EQ(read_file(out / "REPORT.md"), read_file(local / "REPORT.md"));
    EXPECT_EQ(read_file(out / "report.json"), read_file(local / "report.json"));
  }

  std::string logs(const fs::path& dir, const std::string& prefix) const {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir / project::STATE_DIR / "slurm"))
      if (e.path().filename().string().starts_with(prefix)) all += read_file(e.path()) + "\n";
    return all;
  }

  TempDir tmp_;
  fs::path src_ = tmp_ / "fixture";
  std::optional<fs::path> cargo_;
  std::vector<std::string> jobs_;
  // A request for `hang_on` waits (until `release_`) while `hang_` is set; `hung_` once one did.
  std::string hang_on_;
  std::atomic<bool> hang_{false}, hung_{false}, release_{false};
  ScriptedServer server_{[this](size_t, const RecordedRequest& r) {
    if (hang_ && functions_asked(r).contains(hang_on_)) {
      hung_ = true;
      for (auto waited = 0ms; !release_ && waited < 120s; waited += 20ms)
        std::this_thread::sleep_for(20ms);
    }
    return project_answer(r);
  }};
};

TEST_F(SlurmCluster, AnArrayOfFourTasksAndTheMergeGiveTheLocalRunsResult) {
  const fs::path local = local_run();
  const size_t local_requests = server_.request_count();
  const fs::path out = tmp_ / "sharded";
  const Ran planned = tarnwick({"project", "plan", src_.string(), "--out", out.string()});
  ASSERT_EQ(planned.status, 0) << planned.err;

  const Ran dry = tarnwick({"project", "slurm", out.string(), "--tasks", "4", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("#SBATCH --array=0-3"), std::string::npos) << dry.out;
  EXPECT_EQ(run("squeue", {"-h"}).out, "") << "--dry-run submitted something";

  const auto [work, merge] = submit(out);
  ASSERT_FALSE(merge.empty());
  const std::string ended = wait_for(merge);
  // The merge ends as `tarnwick project` does: 1, as checksum never compiles.
  EXPECT_EQ(ended, "FAILED") << logs(out, "merge");
  ASSERT_TRUE(fs::exists(out / "report.json")) << logs(out, "");
  expect_same_result(out, local);
  EXPECT_EQ(server_.request_count(), 2 * local_requests) << "a unit was asked for twice";
  // Every task worked on its shard.
  for (int task = 0; task < 4; ++task)
    EXPECT_NE(logs(out, "work-" + work + "_" + std::to_string(task)).find(
                  "Shard " + std::to_string(task) + "/4: "),
              std::string::npos)
        << logs(out, "work");
  const Ran status = tarnwick({"project", "status", out.string()});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("0 being worked on"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Merged: "), std::string::npos) << status.out;
}

TEST_F(SlurmCluster, AKilledTasksUnitIsTakenOverByTheReRun) {
  const fs::path local = local_run();
  const fs::path out = tmp_ / "sharded";
  ASSERT_EQ(tarnwick({"project", "plan", src_.string(), "--out", out.string()}).status, 0);
  // next_color calls none of the project's functions and nothing calls it, so only its own
  // shard's task takes it. That task is killed while the model has its request; the other
  // tasks do not wait for it.
  const std::vector<std::string> units = project::read_state(out).state.units;
  const auto victim = std::find(units.begin(), units.end(), "next_color");
  ASSERT_NE(victim, units.end());
  const std::string shard = std::to_string((victim - units.begin()) % 4) + "/4";
  hang_on_ = "next_color";
  hang_ = true;
  const auto [work, merge] = submit(out);
  ASSERT_FALSE(merge.empty());
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!hung_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(hung_) << logs(out, "work");
  const std::optional<project::Claim> claim = project::read_claim(out, "next_color").value();
  ASSERT_TRUE(claim.has_value());
  const std::string command = read_file("/proc/" + std::to_string(claim->pid) + "/cmdline");
  ASSERT_NE(command.find(shard), std::string::npos) << "another shard's task took next_color";
  const Ran status = tarnwick({"project", "status", out.string()});
  EXPECT_NE(status.out.find(claim->host + ": "), std::string::npos) << status.out;
  ASSERT_EQ(::kill(static_cast<pid_t>(claim->pid), SIGKILL), 0);
  hang_ = false;
  release_ = true;

  // The other tasks finish their shards; the killed one failed, so the merge never runs.
  ASSERT_TRUE(wait_for_array(work));
  EXPECT_EQ(state_of(merge), "PENDING");
  EXPECT_FALSE(fs::exists(out / "report.json"));
  const std::optional<project::UnitRecord> left = project::read_unit(out, "next_color").value();
  EXPECT_TRUE(!left || left->status == project::UnitStatus::working) << logs(out, "work-" + work);

  const auto [work_again, merge_again] = submit(out);
  ASSERT_FALSE(merge_again.empty());
  EXPECT_EQ(wait_for(merge_again), "FAILED") << logs(out, "merge");
  EXPECT_EQ(state_of(merge), "CANCELLED") << "the first merge, which would never run, is left";
  const std::string taken = "Took over next_color (parse.c) from worker " + claim->worker +
                            " on " + claim->host + " (pid " + std::to_string(claim->pid) +
                            "), whose lease ran out.";
  EXPECT_NE(logs(out, "work-" + work_again).find(taken), std::string::npos)
      << logs(out, "work-" + work_again);
  ASSERT_TRUE(fs::exists(out / "report.json")) << logs(out, "");
  expect_same_result(out, local);
}

// jobs.json is a file in a shared folder: a job it names is cancelled only when Slurm says it is
// this user's merge job from this folder. Jobs that differ in one of the three (held, so they
// never run) are left pending; our own earlier merge, whose array was cancelled, is cancelled.
TEST_F(SlurmCluster, OnlyOurOwnEarlierMergeIsCancelled) {
  const fs::path out = tmp_ / "sharded";
  ASSERT_EQ(tarnwick({"project", "plan", src_.string(), "--out", out.string()}).status, 0);
  const fs::path scripts = out / project::STATE_DIR / "slurm";
  const fs::path elsewhere = tmp_ / "elsewhere";
  fs::create_directories(scripts);
  fs::create_directories(elsewhere);
  const auto held = [&](const fs::path& folder, const std::string& name,
                        const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--parsable", "--hold", "--job-name=" + name,
                                     "--chdir=" + folder.string(), "--output=/dev/null"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("--wrap=true");
    const Ran r = slurm("sbatch", args);
    std::string id = r.out.substr(0, r.out.find_first_of(";\n"));
    EXPECT_FALSE(id.empty()) << r.err;
    jobs_.push_back(id);
    return id;
  };
  const struct {
    const char* what;
    std::string job;
  } others[] = {
      {"another user's", held(scripts, "tarnwick-merge", {"--uid=65534", "--gid=65534"})},
      {"another name", held(scripts, "tarnwick-work", {})},
      {"another folder", held(elsewhere, "tarnwick-merge", {})},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    ASSERT_EQ(state_of(other.job), "PENDING");
    write_file(scripts / "jobs.json", nlohmann::json{{"work", "1"}, {"merge", other.job}}.dump());
    const auto [work, merge] = submit(out);
    ASSERT_FALSE(merge.empty());
    // Its array ends at once, so this merge waits for ever, as one whose task died.
    slurm("scancel", {work});
    EXPECT_EQ(state_of(other.job), "PENDING") << "cancelled " << other.job;
  }
  // jobs.json now names the last submission's merge, which is ours.
  const std::string earlier = jobs_.back();
  ASSERT_EQ(state_of(earlier), "PENDING");
  const auto [work, merge] = submit(out);
  ASSERT_FALSE(merge.empty());
  slurm("scancel", {work});
  EXPECT_EQ(state_of(earlier), "CANCELLED");
  for (const auto& other : others) EXPECT_EQ(state_of(other.job), "PENDING") << other.what;
}

}  // namespace
}  // namespace tarnwick::testing
