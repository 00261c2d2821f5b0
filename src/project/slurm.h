#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

// A planned run handed to a Slurm cluster: a job array whose task I of N runs
// `tarnwick project work DIR --shard I/N`, and a merge job that runs once every task of the
// array ended well. The cluster schedules; the tasks share the output folder.
namespace tarnwick::project {

struct SlurmJob {
  std::filesystem::path out;         // the planned run's folder, the same path on every node
  std::filesystem::path executable;  // tarnwick, the same path on every node
  int tasks = 1;
  std::string partition;  // empty: the cluster's default
  std::string time;       // a time limit per task, as sbatch takes it; empty: the partition's
  std::optional<int> lease_seconds;  // passed on to the workers
  bool hosted = false;  // the workers and the merge are given --hosted: a hosted plan's consent
};

struct SlurmScripts {
  std::filesystem::path out;     // the planned run's folder, whose files are used beneath it
  std::filesystem::path folder;  // DIR/.tarnwick/slurm, where they and the tasks' logs go
  std::string work;              // the array's batch script
  std::string merge;             // the merge job's batch script
};

// The two batch scripts. Fails on a partition or time sbatch would not take, or a task count
// out of range.
Result<SlurmScripts> slurm_scripts(const SlurmJob& job);

struct Submitted {
  std::string work_job;   // the array's job id
  std::string merge_job;  // the merge job's
};

// Writes the scripts into their folder and submits them with sbatch: the array, then the merge
// with --dependency=afterok on it. A merge job of an earlier submission of the same folder that
// is still pending (its array failed, so it never would run) is cancelled first: the job that
// the folder's jobs.json names, only when Slurm says it is this user's, named tarnwick-merge and
// working in the scripts' folder; any other job is left alone, without a word. `sbatch`,
// `squeue` and `scancel` are looked up on PATH.
Result<Submitted> submit_to_slurm(const SlurmScripts& scripts);

// The path of the running executable.
std::optional<std::filesystem::path> this_executable();

}  // namespace tarnwick::project
