#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

// Finding a working cargo and running `cargo check` in a crate folder.
namespace tarnwick::translate {

struct CheckResult {
  bool passed = false;  // cargo ended with exit code 0
  std::string errors;   // its whole standard error, invalid UTF-8 replaced by U+FFFD
};

// Whether `program --version` starts and ends with exit code 0.
bool cargo_usable(const std::string& program);

// "cargo" when the one on the search path works, else the user's cargo under CARGO_HOME or
// HOME when that one works, else none.
std::optional<std::string> find_cargo();

// Runs `cargo check --quiet` in `crate_dir`. Fails with "Could not run cargo: ..." when the
// program cannot be started.
Result<CheckResult> run_check(const std::string& cargo, const std::filesystem::path& crate_dir);

}  // namespace tarnwick::translate
