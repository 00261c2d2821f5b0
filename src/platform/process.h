#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

// Child processes started without a shell, with their output captured.
namespace tarnwick::platform {

struct ProcessOptions {
  std::filesystem::path cwd;  // empty: the caller's working directory
  bool keep_stdout = true;    // false: read and drop it
  bool keep_stderr = true;    // false: read and drop it
};

struct ProcessResult {
  int exit_code = 0;  // the exit status; 128 + signal number when a signal ended the process
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs `program` (a path, or a bare name looked up on PATH) with `args` and waits for it.
// Standard input is /dev/null; both output streams are read while it runs, so a child that
// writes a lot to both never blocks. Fails with the system's description when it cannot start.
Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options = {});

// Starts `program` with `args` without a shell and does not wait for it; it is reaped in the
// background once it ends. It shares our standard streams and nothing else. False when it
// cannot be started.
bool start_detached(const std::string& program, const std::vector<std::string>& args);

// The system's one-line description of an error number.
std::string error_description(int errnum);

}  // namespace tarnwick::platform
