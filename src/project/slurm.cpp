#include "project/slurm.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/process.h"
#include "project/state.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;

constexpr int MAX_TASKS = 100000;
constexpr const char* MERGE_JOB = "tarnwick-merge";  // as merge.sbatch names it

// jobs.json holds two job ids.
constexpr std::uintmax_t MAX_JOBS_BYTES = 64u << 10;

// The scripts' folder beneath the run's folder.
const fs::path SLURM_DIR = fs::path(STATE_DIR) / "slurm";

// `text` as one word for sh, whatever it holds.
std::string sh_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Whether every character of `text` is one of `allowed` or a letter or digit.
bool made_of(const std::string& text, const std::string& allowed) {
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && allowed.find(c) == std::string::npos)
      return false;
  return !text.empty();
}

// An #SBATCH line for a log in `folder` named `pattern`: by its absolute path when an #SBATCH
// line can hold it as it is, else relative to the folder sbatch is run from (ours). Slurm reads
// `%` as the start of a pattern, and `%%` as a `%` of the folder's name.
std::string output_line(const fs::path& folder, const std::string& pattern) {
  const std::string name = folder.string();
  if (!made_of(name, "/._-+,@:%")) return "#SBATCH --output=" + pattern + "\n";
  std::string escaped;
  for (char c : name) escaped += c == '%' ? "%%" : std::string(1, c);
  return "#SBATCH --output=" + (fs::path(escaped) / pattern).string() + "\n";
}

// The job id of `sbatch --parsable`'s answer: "1234" or "1234;cluster".
std::string job_id(const std::string& answer) {
  std::string id = answer.substr(0, answer.find_first_of(";\n"));
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  return id;
}

Result<std::string> sbatch(const fs::path& folder, const std::vector<std::string>& args) {
  platform::ProcessOptions options;
  options.cwd = folder;
  options.time_limit = std::chrono::minutes(2);
  Result<platform::ProcessResult> r = platform::run_process("sbatch", args, options);
  if (!r) return Failure{"Could not run sbatch (is this a Slurm cluster's node?): " + r.error()};
  const std::string id = job_id(r.value().out.bytes);
  if (r.value().exit_code != 0 || !made_of(id, ""))
    return Failure{"sbatch refused the job: " + r.value().err.bytes.substr(0, 500)};
  return id;
}

// Whether Slurm says `job` is a merge job this user submitted from `folder`. jobs.json is a
// file in a shared folder: whoever could write it must not get someone else's job cancelled.
bool is_our_merge(const std::string& job, const fs::path& folder) {
  platform::ProcessOptions quiet;
  quiet.time_limit = std::chrono::minutes(1);
  const Result<platform::ProcessResult> r =
      platform::run_process("squeue", {"-h", "-j", job, "-o", "%U|%j|%Z"}, quiet);
  if (!r || r.value().exit_code != 0) return false;
  std::error_code ec;
  const fs::path dir = fs::canonical(folder, ec);
  return !ec && r.value().out.bytes ==
                    std::to_string(::geteuid()) + "|" + MERGE_JOB + "|" + dir.string() + "\n";
}

}  // namespace

Result<SlurmScripts> slurm_scripts(const SlurmJob& job) {
  if (job.tasks < 1 || job.tasks > MAX_TASKS)
    return Failure{"--tasks takes a whole number from 1 to " + std::to_string(MAX_TASKS)};
  if (!job.partition.empty() && !made_of(job.partition, "_.-,"))
    return Failure{"the partition \"" + job.partition + "\" is no partition's name"};
  if (!job.time.empty() && !made_of(job.time, ":-"))
    return Failure{"the time \"" + job.time + "\" is not a time sbatch takes (as 30, 2:00:00 or 1-0)"};
  SlurmScripts s;
  s.out = job.out;
  s.folder = job.out / SLURM_DIR;
  const std::string exe = sh_quoted(job.executable.string());
  const std::string out = sh_quoted(job.out.string());
  std::string common;
  if (!job.partition.empty()) common += "#SBATCH --partition=" + job.partition + "\n";
  if (!job.time.empty()) common += "#SBATCH --time=" + job.time + "\n";
  const std::string n = std::to_string(job.tasks);
  s.work = "#!/bin/sh\n"
           "#SBATCH --job-name=tarnwick-work\n"
           "#SBATCH --array=0-" + std::to_string(job.tasks - 1) + "\n" +
           output_line(s.folder, "work-%A_%a.log") + common +
           "# Task I of the array translates shard I/" + n +
           " of the units planned in the folder; the\n"
           "# tasks share it, and take over the units of a task that died.\n"
           "exec " + exe + " project work " + out + " --shard \"$SLURM_ARRAY_TASK_ID/" + n + "\"" +
           (job.lease_seconds ? " --lease " + std::to_string(*job.lease_seconds) : "") +
           (job.hosted ? " --hosted" : "") + "\n";
  s.merge = "#!/bin/sh\n"
            "#SBATCH --job-name=tarnwick-merge\n" +
            output_line(s.folder, "merge-%j.log") + common +
            "# Submitted with --dependency=afterok:<the array's job id>: it runs once every task\n"
            "# of the array ended well, puts their units into the crate and writes the report.\n"
            "exec " + exe + " project merge " + out + (job.hosted ? " --hosted" : "") + "\n";
  return s;
}

Result<Submitted> submit_to_slurm(const SlurmScripts& scripts) {
  for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"work.sbatch", scripts.work},
                                   {"merge.sbatch", scripts.merge}})
    if (Status s = platform::replace_beneath(scripts.out, SLURM_DIR / name, text); !s)
      return Failure{s.error()};

  // The merge of an earlier submission waits for an array that failed: it would never run.
  const fs::path jobs = SLURM_DIR / "jobs.json";
  const platform::BeneathRead before = platform::read_beneath(scripts.out, jobs, MAX_JOBS_BYTES);
  if (before.kind == platform::BeneathRead::Kind::refused) return Failure{before.error};
  if (before.kind == platform::BeneathRead::Kind::read) {
    try {
      const std::string merge =
          nlohmann::json::parse(before.content).at("merge").get<std::string>();
      if (made_of(merge, "") && is_our_merge(merge, scripts.folder)) {
        platform::ProcessOptions quiet;
        quiet.time_limit = std::chrono::minutes(1);
        // Slurm filters by these too, should the job have changed hands since.
        (void)platform::run_process("scancel",
                                    {"--state=PENDING", "--user=" + std::to_string(::geteuid()),
                                     "--name=" + std::string(MERGE_JOB), merge},
                                    quiet);
      }
    } catch (const nlohmann::json::exception&) {
      // An unreadable record of earlier jobs cancels nothing.
    }
  }

  Submitted submitted;
  Result<std::string> work = sbatch(scripts.folder, {"--parsable", "work.sbatch"});
  if (!work) return Failure{work.error()};
  submitted.work_job = work.value();
  Result<std::string> merge = sbatch(
      scripts.folder, {"--parsable", "--dependency=afterok:" + submitted.work_job, "merge.sbatch"});
  if (!merge)
    return Failure{merge.error() + " (the array, job " + submitted.work_job +
                   ", was submitted; merge after it with tarnwick project merge)"};
  submitted.merge_job = merge.value();
  const nlohmann::json record = {{"work", submitted.work_job}, {"merge", submitted.merge_job}};
  (void)platform::replace_beneath(scripts.out, jobs, record.dump() + "\n");
  return submitted;
}

std::optional<fs::path> this_executable() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

}  // namespace tarnwick::project
