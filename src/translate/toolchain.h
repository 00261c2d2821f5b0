#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/sandbox.h"
#include "platform/stop.h"

// Finding a working cargo and running `cargo check` on a crate folder, confined to it.
namespace tarnwick::translate {

// How long one `cargo check` may run before it is killed and counted as a failed check.
inline constexpr std::chrono::seconds CHECK_TIME_LIMIT{120};

// Compiler output kept per check: its start and its end.
inline constexpr std::size_t CHECK_ERRORS_HEAD = 4 << 20;
inline constexpr std::size_t CHECK_ERRORS_TAIL = 1 << 20;

struct CheckResult {
  bool passed = false;  // cargo ended with exit code 0
  std::string errors;   // its standard error, invalid UTF-8 replaced by U+FFFD
};

// How the drafts of one translation are checked.
struct Checker {
  std::filesystem::path cargo;  // the program found, as a full path
  // The sandbox each check runs in; none when none can be made here, and then
  // `unconfined_because` says why and drafts are guarded before they are compiled.
  std::optional<platform::Confinement> sandbox;
  platform::NoSandbox unconfined_because;
  std::vector<std::string> unconfined_env;  // cargo's whole environment when unconfined
  std::chrono::milliseconds time_limit = CHECK_TIME_LIMIT;
  const platform::StopSignal* stop = nullptr;  // requested: the check is killed at once
};

// How many errors cargo's output reports, and the first of them in a few words
// ("E0308 mismatched types").
struct ErrorSummary {
  int count = 0;
  std::string first;
};
ErrorSummary summarize_errors(std::string_view output);

// Whether `program --version` starts and ends with exit code 0.
bool cargo_usable(const std::string& program);

// "cargo" when the one on the search path works, else the user's cargo under CARGO_HOME or
// HOME when that one works, else none.
std::optional<std::string> find_cargo();

// The checker for `cargo` on the crate in `crate_dir`, sandboxed through `sandbox_program`
// when a sandbox can be made (an empty name: never). `own_dir` is a private folder beside the
// crate that no sandbox sees, made when missing: cargo's home when it runs unconfined, and where
// what each sandboxed run starts with is kept. Fails with "Could not run cargo: ..." when the
// program is gone.
Result<Checker> prepare_checker(const std::string& cargo, const std::filesystem::path& crate_dir,
                                const std::string& sandbox_program,
                                const std::filesystem::path& own_dir);

// Runs `cargo check --quiet` on the crate in `crate_dir`: in the sandbox, where the crate is
// the working folder; unconfined, from the root folder with `--manifest-path`, so no folder
// above the crate can hold settings for it. A check still running at the time
// limit is killed with everything it started and fails with errors that say so. Fails with
// "Could not run cargo: ..." when the program cannot be started.
Result<CheckResult> run_check(const Checker& checker, const std::filesystem::path& crate_dir);

}  // namespace tarnwick::translate
