#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

// Programs confined to one folder: they see that folder and the system's programs and
// libraries read-only, and the folders named read-only; nothing else of the machine, no
// network, none of our environment and no process outside their own. All they can write is
// memory-backed, bounded and gone when the run ends: the folder's `target` folder, /tmp and
// an empty home.
namespace tarnwick::platform {

// Where the confined program finds its folder, and the empty private home it gets.
inline constexpr const char* SANDBOX_WORK_DIR = "/work";
inline constexpr const char* SANDBOX_HOME = "/home/sandbox";
// Who it is in the user namespace of its own that it always gets, whoever starts it: an
// ordinary user with no capabilities, so nothing it inherits read-only can be made writable.
inline constexpr unsigned SANDBOX_UID = 1000;
inline constexpr unsigned SANDBOX_GID = 1000;

// What one confined run may take. Memory is an address-space limit per process: ordinary
// checks and builds reserve less than 512 MiB, and the compiler refuses a constant that would
// need more than it may have. Where a cgroup can be made for the run, its processes together
// may also use at most `run_memory` and be at most `processes`; elsewhere the process count is
// the kernel's limit per user, which does not count the root user's processes.
struct SandboxLimits {
  std::uint64_t memory = 2ull << 30;         // bytes of address space, each process
  std::uint64_t run_memory = 2ull << 30;     // bytes in use, the whole run, where bounded
  std::uint64_t processes = 256;             // processes and threads at once
  std::uint64_t file_size = 1ull << 30;      // bytes, the largest file written
  std::uint64_t target_size = 512ull << 20;  // bytes, the folder's `target` folder
  std::uint64_t tmp_size = 256ull << 20;     // bytes, /tmp and /dev/shm each
  std::uint64_t home_size = 16ull << 20;     // bytes, the home
};
inline constexpr SandboxLimits SANDBOX_LIMITS{};

struct Confinement {
  std::string sandbox_program;                   // bubblewrap: "bwrap", or a path to it
  std::filesystem::path work_dir;                // read-only at SANDBOX_WORK_DIR, the cwd
  std::vector<std::filesystem::path> read_only;  // read-only, each at its own path
  std::vector<std::string> env;                  // the whole environment, "NAME=value"
  SandboxLimits limits = SANDBOX_LIMITS;
  // Files of this side, each read-only at the path inside that follows it (in the target
  // folder, say), mounted after everything else.
  std::vector<std::pair<std::filesystem::path, std::string>> files{};
};

// The program and arguments that run `program args` confined as `c` says. A `target` folder
// in `work_dir` is where a fresh bounded one is mounted; without one there is none.
std::vector<std::string> confined_command(const Confinement& c, const std::string& program,
                                          const std::vector<std::string>& args);

// Why no sandbox can be made here, and what the user can do about it; in words for the user.
struct NoSandbox {
  std::string why;     // "bubblewrap (bwrap) isn't installed"
  std::string remedy;  // "install it (Debian, Ubuntu: sudo apt install bubblewrap)"
};

// None when a sandbox as `c` describes can be made here, else why not.
std::optional<NoSandbox> sandbox_unavailable(const Confinement& c);

// The program and arguments that run `program args` with `limits` on memory and file size,
// and on processes when `count_processes` (off for a program of the user's session, whose
// other processes count too).
std::vector<std::string> limited_command(const SandboxLimits& limits, bool count_processes,
                                         const std::string& program,
                                         const std::vector<std::string>& args);

// The limit that `output`, a limited run's standard error, says was hit, in words for the
// user ("it needed more memory than the 2 GiB each process may use"); empty when none.
std::string limit_hit(const SandboxLimits& limits, std::string_view output);

// What a run bounded as a whole gave: the process's result, and which bound on the whole run
// it met, if any.
struct BoundedRun {
  enum class Hit { none, memory, processes };
  ProcessResult process;
  Hit hit = Hit::none;
};

// The bound a run met, in words for the user ("it used more memory than the 2 GiB a whole run
// may use"); empty for none.
std::string bound_text(const SandboxLimits& limits, BoundedRun::Hit hit);

// Runs `cmd` (the program, then its arguments) as run_process does, with everything it starts
// in a cgroup of its own that holds at most `limits.run_memory` bytes and `limits.processes`
// processes, where this machine lets us make one: under the root of the cgroup hierarchy for
// the root user, else in the user's delegated part of it. What is left in the cgroup when the
// run ends is killed, and the cgroup removed. Where none can be made, the run has only the
// limits per process that `cmd` sets itself.
Result<BoundedRun> run_bounded(const SandboxLimits& limits, const std::vector<std::string>& cmd,
                               const ProcessOptions& options);

// `program args` run confined as `c` says and bounded as run_bounded does.
Result<BoundedRun> run_confined(const Confinement& c, const std::string& program,
                                const std::vector<std::string>& args,
                                const ProcessOptions& options);

// Empty when each run here gets a cgroup of its own; else, in words for the user, that runs
// are bounded per process only and why ("no cgroup can be made here (…)").
std::string run_bound_unavailable();

}  // namespace tarnwick::platform
