#include "translate/toolchain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "translate/prompts.h"
#include "translate/scratch.h"
#include "translate/translate.h"

namespace tarnwick::translate {
namespace fs = std::filesystem;
namespace {

Failure cannot_run(const std::string& why) {
  return Failure{"Could not run cargo: " + why};
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool executable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Where cargo and rustc are asked what they are: a private folder of ours, never the folder
// Tarnwick was started in. rustup's proxies take their toolchain from a rust-toolchain.toml in
// the folder they run in or above it, and a source folder's could name a "toolchain" of its own.
fs::path probe_dir() {
  if (const std::optional<fs::path> cache = platform::cache_dir())
    if (Result<fs::path> dir = ensure_private_dir(*cache / SCRATCH_CRATE_NAME)) return dir.value();
  return "/";  // only the root user can write there
}

// The toolchain folder that `rustc --print sysroot` names: the rustc beside cargo, else the
// one on the search path, asked in the private folder `where`.
std::optional<fs::path> sysroot_for(const fs::path& cargo, const fs::path& where) {
  fs::path rustc = cargo.parent_path() / "rustc";
  if (!executable(rustc)) {
    auto on_path = platform::find_executable("rustc");
    if (!on_path) return std::nullopt;
    rustc = *on_path;
  }
  platform::ProcessOptions options;
  options.cwd = where;
  options.keep_stderr = false;
  options.stdout_limit = {4096, 0};
  options.time_limit = std::chrono::seconds(30);
  const Result<platform::ProcessResult> r =
      platform::run_process(rustc.string(), {"--print", "sysroot"}, options);
  if (!r || r.value().exit_code != 0) return std::nullopt;
  const fs::path sysroot(std::string(trim(r.value().out.bytes)));
  std::error_code ec;
  if (!sysroot.is_absolute() || !fs::is_directory(sysroot, ec)) return std::nullopt;
  return sysroot;
}

// rustup installs its proxies as links to itself, hard or symbolic.
bool is_rustup_proxy(const fs::path& program) {
  std::error_code ec;
  return same_file(program, program.parent_path() / "rustup") ||
         fs::canonical(program, ec).filename() == "rustup";
}

bool under_usr(const fs::path& p) {
  return p.string().starts_with("/usr/");
}

std::string errors_text(const platform::Captured& err) {
  if (err.cut == 0) return to_utf8_lossy(err.bytes);
  return to_utf8_lossy(err.bytes.substr(0, err.cut_at)) + cut_marker(err.cut) +
         to_utf8_lossy(err.bytes.substr(err.cut_at));
}

// "120 seconds", "1.5 seconds".
std::string seconds_text(std::chrono::milliseconds t) {
  std::string text = std::to_string(t.count() / 1000);
  if (t.count() % 1000 != 0) text += "." + std::to_string(t.count() % 1000 / 100);
  return text + (t.count() == 1000 ? " second" : " seconds");
}

// What cargo records of the compiler in a new target folder (its .rustc_info.json), for the
// toolchain that `c` runs: learnt from one sandboxed check of the crate in `c.work_dir` (still
// as the application made it), once per toolchain in this process. Every sandboxed run starts
// with an empty target folder and finds it there, instead of asking the compiler again. Cargo
// ignores a record that does not fit. Empty when none could be learnt.
std::string compiler_record(const platform::Confinement& c, const fs::path& cargo) {
  static std::mutex mutex;
  static std::map<std::string, std::string> known;
  {
    std::lock_guard lock(mutex);
    if (const auto found = known.find(cargo.string()); found != known.end()) return found->second;
  }
  platform::ProcessOptions options;
  options.keep_stderr = false;
  options.stdout_limit = {64 << 10, 0};
  options.time_limit = std::chrono::seconds(30);
  const Result<platform::BoundedRun> r = platform::run_confined(
      c, "/bin/sh",
      {"-c", "\"$0\" check --quiet >/dev/null 2>&1; exec cat target/.rustc_info.json",
       cargo.string()},
      options);
  const platform::ProcessResult* p = r ? &r.value().process : nullptr;
  std::string record = p && p->exit_code == 0 && p->out.cut == 0 ? p->out.bytes : "";
  std::lock_guard lock(mutex);
  return known.emplace(cargo.string(), std::move(record)).first->second;
}

}  // namespace

bool cargo_usable(const std::string& program) {
  platform::ProcessOptions quiet;
  quiet.cwd = probe_dir();
  quiet.keep_stdout = false;
  quiet.keep_stderr = false;
  quiet.time_limit = std::chrono::seconds(30);
  const Result<platform::ProcessResult> r = platform::run_process(program, {"--version"}, quiet);
  return r && r.value().exit_code == 0;
}

std::optional<std::string> find_cargo() {
  if (cargo_usable("cargo")) return std::string("cargo");
  if (auto fallback = platform::cargo_fallback(); fallback && cargo_usable(fallback->string()))
    return fallback->string();
  return std::nullopt;
}

Result<Checker> prepare_checker(const std::string& cargo, const fs::path& crate_dir,
                                const std::string& sandbox_program, const fs::path& own_dir) {
  const std::optional<fs::path> found = platform::find_executable(cargo);
  if (!found) return cannot_run(platform::error_description(ENOENT));
  if (::access(found->c_str(), X_OK) != 0) return cannot_run(platform::error_description(errno));

  if (Status s = platform::make_dirs(own_dir); !s)
    return Failure{"Could not create scratch crate: " + s.error()};
  Checker checker;
  checker.cargo = *found;
  // The toolchain is resolved once, here, and pinned: every check runs its own programs, and
  // RUSTUP_TOOLCHAIN names it to anything that asks rustup, so no rust-toolchain file anywhere
  // can change it. A rustup proxy's toolchain needs nothing else of rustup's.
  const std::optional<fs::path> sysroot = sysroot_for(*found, own_dir);
  if (sysroot && is_rustup_proxy(*found) && executable(*sysroot / "bin" / "cargo"))
    checker.cargo = *sysroot / "bin" / "cargo";

  std::vector<std::string> env = {"CARGO_NET_OFFLINE=true"};
  std::string path = "PATH=";
  if (sysroot) {
    path += (*sysroot / "bin").string() + ":";
    if (executable(*sysroot / "bin" / "rustc"))
      env.push_back("RUSTC=" + (*sysroot / "bin" / "rustc").string());
    env.push_back("RUSTUP_TOOLCHAIN=" + sysroot->string());
  }
  env.push_back(path + "/usr/local/bin:/usr/bin:/bin");

  checker.unconfined_env = env;
  checker.unconfined_env.push_back("HOME=" + own_dir.string());
  checker.unconfined_env.push_back("CARGO_HOME=" + (own_dir / ".cargo").string());

  if (sandbox_program.empty()) {
    checker.unconfined_because = {"the sandbox is turned off", "turn it on"};
  } else {
    platform::Confinement c{sandbox_program, crate_dir, {}, env};
    c.env.push_back(std::string("HOME=") + platform::SANDBOX_HOME);
    c.env.push_back(std::string("CARGO_HOME=") + platform::SANDBOX_HOME + "/.cargo");
    // Only the program and its toolchain: the folder cargo was found in may hold anything.
    for (const fs::path& p : {checker.cargo, sysroot.value_or(fs::path())})
      if (!p.empty() && !under_usr(p) &&
          std::find(c.read_only.begin(), c.read_only.end(), p) == c.read_only.end())
        c.read_only.push_back(p);
    if (std::optional<platform::NoSandbox> why = platform::sandbox_unavailable(c)) {
      checker.unconfined_because = std::move(*why);
    } else {
      const fs::path record = own_dir / "rustc_info.json";
      if (const std::string& known = compiler_record(c, checker.cargo);
          !known.empty() && platform::write_file(record, known))
        c.files.emplace_back(record,
                             std::string(platform::SANDBOX_WORK_DIR) + "/target/.rustc_info.json");
      checker.sandbox = std::move(c);
    }
  }
  return checker;
}

Result<CheckResult> run_check(const Checker& checker, const fs::path& crate_dir) {
  if (::access(checker.cargo.c_str(), X_OK) != 0)
    return cannot_run(platform::error_description(errno));
  platform::ProcessOptions options;
  options.keep_stdout = false;
  options.stderr_limit = {CHECK_ERRORS_HEAD, CHECK_ERRORS_TAIL};
  options.time_limit = checker.time_limit;
  options.stop = checker.stop;
  const std::vector<std::string> args = {"check", "--quiet"};
  const platform::SandboxLimits& limits =
      checker.sandbox ? checker.sandbox->limits : platform::SANDBOX_LIMITS;
  Result<platform::BoundedRun> r = Failure{""};
  if (checker.sandbox) {
    r = platform::run_confined(*checker.sandbox, checker.cargo.string(), args, options);
  } else {
    // Cargo reads settings from every folder above its working folder; from the root folder
    // there is only the root's own.
    options.cwd = "/";
    options.env = checker.unconfined_env;
    std::vector<std::string> with_manifest = args;
    with_manifest.insert(with_manifest.end(),
                         {"--manifest-path", (crate_dir / "Cargo.toml").string()});
    r = platform::run_bounded(
        limits, platform::limited_command(limits, false, checker.cargo.string(), with_manifest),
        options);
  }
  if (!r) return cannot_run(r.error());
  const platform::ProcessResult& p = r.value().process;
  // bwrap reports its own failures (a folder that cannot be bound, say) with status 1.
  if (checker.sandbox && p.exit_code == 1 && p.err.bytes.starts_with("bwrap: ")) {
    std::string why = to_utf8_lossy(p.err.bytes.substr(7));
    if (const size_t nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
    return cannot_run(why);
  }
  CheckResult check{p.exit_code == 0 && !p.timed_out, errors_text(p.err)};
  if (p.timed_out) {
    check.errors += "\nerror: `cargo check` did not finish within " +
                    seconds_text(checker.time_limit) +
                    " and was stopped. The code keeps the compiler busy without end "
                    "(for example, a `const` whose evaluation never finishes).\n";
  } else if (!check.passed) {
    std::string hit = platform::bound_text(limits, r.value().hit);
    if (hit.empty()) hit = platform::limit_hit(limits, check.errors);
    if (!hit.empty())
      check.errors += "\nerror: `cargo check` was stopped by a limit: " + hit + ".\n";
  }
  return check;
}

ErrorSummary summarize_errors(std::string_view output) {
  ErrorSummary summary;
  while (!output.empty()) {
    const size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    // "error[E0308]: mismatched types", "error: expected item"; not cargo's closing lines.
    if (!line.starts_with("error[") && !line.starts_with("error: ")) continue;
    if (line.starts_with("error: could not compile") || line.starts_with("error: aborting due to"))
      continue;
    if (summary.count++ > 0) continue;
    std::string first;
    if (line.starts_with("error[")) {
      const size_t close = line.find("]: ");
      if (close != std::string_view::npos) {
        first = std::string(line.substr(6, close - 6)) + " ";
        line.remove_prefix(close + 3);
      }
    } else {
      line.remove_prefix(7);
    }
    first += trim(line);
    // A few words are enough for a status line; cut between characters.
    constexpr size_t MOST = 80;
    if (first.size() > MOST) {
      size_t cut = MOST;
      while (cut > 0 && (static_cast<unsigned char>(first[cut]) & 0xC0) == 0x80) --cut;
      first = std::string(trim(first.substr(0, cut))) + "\u2026";
    }
    summary.first = std::move(first);
  }
  return summary;
}

}  // namespace tarnwick::translate
