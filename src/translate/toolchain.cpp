#include "translate/toolchain.h"

#include "base/text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tarnwick::translate {

bool cargo_usable(const std::string& program) {
  platform::ProcessOptions quiet;
  quiet.keep_stdout = false;
  quiet.keep_stderr = false;
  const Result<platform::ProcessResult> r = platform::run_process(program, {"--version"}, quiet);
  return r && r.value().exit_code == 0;
}

std::optional<std::string> find_cargo() {
  if (cargo_usable("cargo")) return std::string("cargo");
  if (auto fallback = platform::cargo_fallback(); fallback && cargo_usable(fallback->string()))
    return fallback->string();
  return std::nullopt;
}

Result<CheckResult> run_check(const std::string& cargo, const std::filesystem::path& crate_dir) {
  platform::ProcessOptions options;
  options.cwd = crate_dir;
  options.keep_stdout = false;
  const Result<platform::ProcessResult> r =
      platform::run_process(cargo, {"check", "--quiet"}, options);
  if (!r) return Failure{"Could not run cargo: " + r.error()};
  return CheckResult{r.value().exit_code == 0, to_utf8_lossy(r.value().stderr_bytes)};
}

}  // namespace tarnwick::translate
