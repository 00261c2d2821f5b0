// Times a project of about 200 units (the test fixture copied 20 times, each copy's names made
// its own) against a scripted local model that answers each request after 200 ms: on the
// single-node Slurm cluster of scripts/slurm.sh with 4 array tasks (plan, array, merge) against
// `tarnwick project --jobs 4` on this machine (goal: at most 1.3x). Prints the cluster's own
// overhead per task, and the scheduler's alone: an array of 4 empty tasks and a merge after it.
// Needs root (for the cluster), cargo and the sandbox.
//   cluster_bench [COPIES]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "platform/process.h"
#include "project/scripted_model.h"
#include "support/files.h"
#include "translate/test_support.h"

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto MODEL_DELAY = 200ms;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fixture in `to`/copyK for each copy, every name the project defines prefixed with cK_ (or
// CK_), so the copies are one project with no name twice.
void copy_fixture(const fs::path& to, int copies) {
  const std::regex names(
      "\\b(is_even|is_odd|scaled|total_weight|add_record|count_even|checksum|next_color|"
      "name_length|g_count|record|record_t|color|calls|helper|RED|GREEN|BLUE|MAX_RECORDS|SCALE|"
      "GREETING|LIMIT|UTIL_H)\\b");
  for (int k = 0; k < copies; ++k)
    for (const char* file : {"parse.c", "util.c", "util.h"}) {
      const std::string text = testing::read_file(fs::path(BENCH_FIXTURE) / file);
      std::string renamed;
      auto at = text.cbegin();
      for (std::sregex_iterator m(text.begin(), text.end(), names), end; m != end; ++m) {
        renamed.append(at, text.cbegin() + m->position());
        const std::string name = m->str();
        const bool upper = std::isupper(static_cast<unsigned char>(name[0]));
        renamed += (upper ? "C" : "c") + std::to_string(k) + "_" + name;
        at = text.cbegin() + m->position() + m->length();
      }
      renamed.append(at, text.cend());
      testing::write_file(to / ("copy" + std::to_string(k)) / file, renamed);
    }
}

struct Ran {
  int status = -1;
  std::string out, err;
};

std::vector<std::string> environment(const fs::path& home, const fs::path& cargo,
                                     const std::string& slurm_conf) {
  std::vector<std::string> env = {
      "HOME=" + (home / "home").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "PATH=" + cargo.parent_path().string() + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin",
      "LANG=C.UTF-8",
      "SLURM_CONF=" + slurm_conf,
  };
  for (const char* name : {"RUSTUP_HOME", "CARGO_HOME", "RUSTUP_TOOLCHAIN"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

Ran run(const std::vector<std::string>& env, const std::string& program,
        const std::vector<std::string>& args) {
  platform::ProcessOptions o;
  o.env = env;
  o.time_limit = 30min;
  const Result<platform::ProcessResult> r = platform::run_process(program, args, o);
  if (!r) return {-1, "", r.error()};
  return {r.value().exit_code, r.value().out.bytes, r.value().err.bytes};
}

std::string job_state(const std::vector<std::string>& env, const std::string& job) {
  const Ran r = run(env, "scontrol", {"show", "job", job});
  std::smatch m;
  static const std::regex state("JobState=([A-Z_]+)");
  return std::regex_search(r.out, m, state) ? std::string(m[1]) : "";
}

// Waits for the end of `job`; answers its state.
std::string wait_for(const std::vector<std::string>& env, const std::string& job) {
  for (;;) {
    const std::string s = job_state(env, job);
    if (s != "PENDING" && s != "RUNNING" && s != "CONFIGURING" && s != "COMPLETING") return s;
    std::this_thread::sleep_for(100ms);
  }
}

// The first number of `sbatch --parsable`'s or `tarnwick project slurm`'s standard output,
// and the second.
std::pair<std::string, std::string> ids_in(const std::string& out) {
  std::smatch m;
  static const std::regex ids("([0-9]+)(?:[^0-9]+([0-9]+))?");
  if (!std::regex_search(out, m, ids)) return {};
  return {m[1], m[2]};
}

std::map<std::string, std::string> crate_in(const fs::path& out) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    const std::string rel = e.path().lexically_relative(out).generic_string();
    if (e.is_regular_file() && !rel.starts_with(".tarnwick")) files[rel] = testing::read_file(e.path());
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  const int copies = argc > 1 ? std::atoi(argv[1]) : 20;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "the cluster needs root\n");
    return 1;
  }
  const std::optional<fs::path> cargo = testing::toolchain_cargo();
  if (!cargo) {
    std::fprintf(stderr, "cargo is needed\n");
    return 1;
  }
  // The cluster: the tests' one when it is up, else started here and stopped at the end.
  const Ran started = run({"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}, SLURM_SCRIPT,
                          {"start", SLURM_DIR});
  if (started.status != 0) {
    std::fprintf(stderr, "the cluster did not start: %s%s\n", started.out.c_str(), started.err.c_str());
    return 1;
  }
  const bool ours = started.out.find("up already") == std::string::npos;
  struct Stop {
    bool ours;
    ~Stop() {
      if (ours) run({"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}, SLURM_SCRIPT, {"stop", SLURM_DIR});
    }
  } stop{ours};

  testing::TempDir tmp;
  const fs::path src = tmp / "project";
  copy_fixture(src, copies);
  testing::ScriptedServer server([](size_t, const testing::RecordedRequest& r) {
    std::this_thread::sleep_for(MODEL_DELAY);
    return testing::project_answer(r, {});
  });
  const nlohmann::json settings = {{"localUrl", server.url("/v1/chat/completions")},
                                   {"behaviourCheck", false}};
  testing::write_file(tmp / "config" / "tarnwick" / "settings.json", settings.dump());
  const std::vector<std::string> env =
      environment(tmp.path(), *cargo, std::string(SLURM_DIR) + "/slurm.conf");

  // The scheduler alone: 4 empty tasks and a job after them.
  auto start = Clock::now();
  const auto [empty_array, unused] =
      ids_in(run(env, "sbatch", {"--parsable", "--array=0-3", "--output=/dev/null", "--wrap=true"}).out);
  const auto [empty_merge, unused2] =
      ids_in(run(env, "sbatch", {"--parsable", "--dependency=afterok:" + empty_array,
                                 "--output=/dev/null", "--wrap=true"})
                 .out);
  const std::string empty_state = wait_for(env, empty_merge);
  const double scheduler = seconds_since(start);
  std::printf("scheduler alone: an array of 4 empty tasks and a job after it took %.2f s (%s)\n",
              scheduler, empty_state.c_str());
  std::fflush(stdout);

  // Two rounds, the local run and the cluster's in turn, for a machine whose load changes.
  double local_total = 0, cluster_total = 0;
  bool same = true;
  for (int round = 0; round < 2; ++round) {
    const fs::path local_out = tmp / ("local" + std::to_string(round));
    const size_t before = server.request_count();
    start = Clock::now();
    const Ran local = run(env, TARNWICK_EXECUTABLE,
                          {"project", src.string(), "--out", local_out.string(), "--jobs", "4"});
    const double local_s = seconds_since(start);
    const size_t local_requests = server.request_count() - before;
    if (!fs::exists(local_out / "report.json")) {
      std::fprintf(stderr, "the local run failed: %s\n", local.err.c_str());
      return 1;
    }
    const nlohmann::json report =
        nlohmann::json::parse(testing::read_file(local_out / "report.json"));
    std::printf("round %d: local, --jobs 4: %d units in %.1f s (%zu requests)\n", round + 1,
                report["totals"]["units"].get<int>(), local_s, local_requests);
    std::fflush(stdout);

    const fs::path out = tmp / ("cluster" + std::to_string(round));
    start = Clock::now();
    const Ran plan =
        run(env, TARNWICK_EXECUTABLE, {"project", "plan", src.string(), "--out", out.string()});
    const double plan_s = seconds_since(start);
    const Ran submitted =
        run(env, TARNWICK_EXECUTABLE, {"project", "slurm", out.string(), "--tasks", "4"});
    const auto [array, merge] = ids_in(submitted.out);
    if (plan.status != 0 || merge.empty()) {
      std::fprintf(stderr, "plan or submission failed: %s%s\n", plan.err.c_str(),
                   submitted.err.c_str());
      return 1;
    }
    const std::string merged = wait_for(env, merge);
    const double cluster_s = seconds_since(start);
    std::printf("round %d: cluster, 4 tasks: %.1f s (plan %.1f s; merge job %s)\n", round + 1,
                cluster_s, plan_s, merged.c_str());
    same = same && crate_in(out) == crate_in(local_out) &&
           server.request_count() - before == 2 * local_requests;
    local_total += local_s;
    cluster_total += cluster_s;
    std::fflush(stdout);
  }
  std::printf("same crate, report and requests as the local runs: %s\n", same ? "yes" : "NO");
  std::printf("cluster / local: %.2fx (goal <= 1.3x)\n", cluster_total / local_total);
  std::printf("the cluster's own overhead: %.2f s per task ((cluster - local) / 4)\n",
              (cluster_total - local_total) / 2 / 4);
  return same ? 0 : 1;
}
