#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/stop.h"

// Child processes started without a shell, with their output captured.
namespace tarnwick::platform {

// How much of one output stream is kept: its first `head` bytes and its last `tail` bytes.
struct OutputLimit {
  std::size_t head = SIZE_MAX;
  std::size_t tail = 0;
};

struct ProcessOptions {
  std::filesystem::path cwd;  // empty: the caller's working directory
  bool keep_stdout = true;    // false: read and drop it
  bool keep_stderr = true;    // false: read and drop it
  OutputLimit stdout_limit;
  OutputLimit stderr_limit;
  // The child's whole environment, each entry "NAME=value"; none: ours, inherited.
  std::optional<std::vector<std::string>> env;
  // What the child reads on its standard input, from a file in memory; empty: /dev/null.
  std::string input;
  // Past this the child and everything it started are killed; zero: no limit.
  std::chrono::milliseconds time_limit{0};
  // When this is requested the child and everything it started are killed at once.
  const StopSignal* stop = nullptr;
};

// One captured stream. When it was longer than its limit, `bytes` holds the kept head and
// tail side by side, and `cut` bytes are missing at offset `cut_at`.
struct Captured {
  std::string bytes;
  std::size_t cut_at = 0;
  std::uint64_t cut = 0;
};

struct ProcessResult {
  int exit_code = 0;  // the exit status; 128 + signal number when a signal ended the process
  Captured out;
  Captured err;
  bool timed_out = false;  // killed at the time limit
  bool stopped = false;    // killed because stop was requested
};

// Runs `program` (a path, or a bare name looked up on our PATH) with `args` and waits for it.
// Standard input is `options.input` or /dev/null; both output streams are read while it runs, so a child that
// writes a lot to both never blocks. The child leads a process group of its own: whatever it
// started and left behind in that group is killed when it ends, and the whole group is killed
// at the time limit or on a stop request. Fails with the system's description when it cannot start.
Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

// Bounds what this process does next, counted from now: `time` more seconds of processor time
// and of time on the clock (past either it is killed, by SIGXCPU or SIGALRM), and `memory` more
// bytes of address space (past it allocations fail). Zero lifts a bound (to the hard limit).
// For a process that does one piece of work after another, each within its bounds: each call
// replaces the bounds the last one set.
void bound_next(std::chrono::seconds time, std::uint64_t memory);

// Kills every process group that run_process is waiting for, at once. For the moment
// the application ends: nothing it started may outlive it.
void end_child_processes();

// Starts `program` with `args` without a shell and does not wait for it; it is reaped in the
// background once it ends. It shares our standard streams and nothing else, and is meant to
// outlive us (a browser). False when it cannot be started.
bool start_detached(const std::string& program, const std::vector<std::string>& args);

// The full path of the executable `name` would start: `name` itself when it holds a slash,
// else the first match on our PATH. None when there is none.
std::optional<std::filesystem::path> find_executable(const std::string& name);

// The system's one-line description of an error number.
std::string error_description(int errnum);

}  // namespace tarnwick::platform
