#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/text.h"
#include "platform/process.h"
#include "platform/sandbox.h"

// The sandbox is bubblewrap: new user, mount, PID, IPC, UTS, cgroup and network namespaces,
// the user namespace made even for the root user (who would otherwise keep every capability
// inside); an ordinary user there with no capability at all; a read-only root that holds only
// what is mounted below; killed with everything in it when the bwrap process that started it
// dies. The program runs under prlimit's limits.
namespace tarnwick::platform {
namespace {

// The system's programs and libraries, as the host lays them out (merged /usr or not).
constexpr std::array<const char*, 6> SYSTEM_TOP_LEVEL = {"/bin",   "/sbin",  "/lib",
                                                         "/lib32", "/lib64", "/libx32"};
// What the dynamic loader needs to find the system's libraries, and the links by which the
// system names its compiler and linker (cc, c++, ld).
constexpr std::array<const char*, 4> SYSTEM_ETC = {"/etc/ld.so.cache", "/etc/ld.so.conf",
                                                   "/etc/ld.so.conf.d", "/etc/alternatives"};

void add(std::vector<std::string>& to, std::initializer_list<std::string> items) {
  to.insert(to.end(), items);
}

// A fresh memory-backed folder at `at` that holds at most `bytes`.
void add_tmpfs(std::vector<std::string>& to, std::uint64_t bytes, const std::string& at) {
  add(to, {"--size", std::to_string(bytes), "--tmpfs", at});
}

bool is_folder(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The process limit met, in words: the same whether the kernel's count or the cgroup's met it.
std::string process_limit_text(const SandboxLimits& limits) {
  return "it could not start another process (" + std::to_string(limits.processes) +
         " may run at once)";
}

}  // namespace

std::vector<std::string> limited_command(const SandboxLimits& limits, bool count_processes,
                                         const std::string& program,
                                         const std::vector<std::string>& args) {
  // util-linux's prlimit sets the limits on itself and then runs the program. The system's
  // own is found whatever the search path, and is the same one inside the sandbox.
  static const std::string prlimit = [] {
    for (const char* p : {"/usr/bin/prlimit", "/bin/prlimit"})
      if (::access(p, X_OK) == 0) return std::string(p);
    return std::string("prlimit");
  }();
  std::vector<std::string> cmd = {prlimit, "--as=" + std::to_string(limits.memory),
                                  "--fsize=" + std::to_string(limits.file_size), "--core=0"};
  if (count_processes) cmd.push_back("--nproc=" + std::to_string(limits.processes));
  cmd.push_back("--");
  cmd.push_back(program);
  cmd.insert(cmd.end(), args.begin(), args.end());
  return cmd;
}

std::string limit_hit(const SandboxLimits& limits, std::string_view output) {
  const auto has = [&](std::string_view what) { return output.find(what) != output.npos; };
  if (has("tried to allocate more memory than available to compiler") ||
      (has("memory allocation of ") && has(" failed")))
    return "it needed more memory than the " + size_text(limits.memory) + " each process may use";
  if (has("SIGXFSZ") || has("File size limit exceeded"))
    return "it wrote a file larger than the " + size_text(limits.file_size) + " a file may have";
  if (has("No space left on device"))
    return "it filled the space it may write (" + size_text(limits.target_size) +
           " for the build, " + size_text(limits.tmp_size) + " for temporary files)";
  if (has("Resource temporarily unavailable")) return process_limit_text(limits);
  return {};
}

std::vector<std::string> confined_command(const Confinement& c, const std::string& program,
                                          const std::vector<std::string>& args) {
  std::vector<std::string> cmd = {c.sandbox_program, "--unshare-all", "--unshare-user",
                                  "--uid", std::to_string(SANDBOX_UID), "--gid",
                                  std::to_string(SANDBOX_GID), "--cap-drop", "ALL",
                                  "--die-with-parent", "--new-session"};
  add(cmd, {"--ro-bind", "/usr", "/usr"});
  for (const char* top : SYSTEM_TOP_LEVEL) {
    struct stat st;
    if (::lstat(top, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(top, target, sizeof target - 1);
      if (n > 0) add(cmd, {"--symlink", std::string(target, static_cast<size_t>(n)), top});
    } else if (S_ISDIR(st.st_mode)) {
      add(cmd, {"--ro-bind", top, top});
    }
  }
  for (const char* file : SYSTEM_ETC) add(cmd, {"--ro-bind-try", file, file});
  add(cmd, {"--proc", "/proc", "--dev", "/dev"});
  add_tmpfs(cmd, c.limits.tmp_size, "/dev/shm");
  add_tmpfs(cmd, c.limits.tmp_size, "/tmp");
  add_tmpfs(cmd, c.limits.home_size, SANDBOX_HOME);
  for (const std::filesystem::path& p : c.read_only)
    add(cmd, {"--ro-bind", p.string(), p.string()});
  add(cmd, {"--ro-bind", c.work_dir.string(), SANDBOX_WORK_DIR});
  if (is_folder(c.work_dir / "target"))
    add_tmpfs(cmd, c.limits.target_size, std::string(SANDBOX_WORK_DIR) + "/target");
  for (const auto& [from, at] : c.files) add(cmd, {"--ro-bind", from.string(), at});
  // The sandbox's own root and /dev hold only the way to what is mounted: nothing to write.
  add(cmd, {"--remount-ro", "/", "--remount-ro", "/dev", "--chdir", SANDBOX_WORK_DIR});
  cmd.push_back("--clearenv");
  for (const std::string& e : c.env) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    add(cmd, {"--setenv", e.substr(0, eq), e.substr(eq + 1)});
  }
  cmd.push_back("--");
  const std::vector<std::string> limited = limited_command(c.limits, true, program, args);
  cmd.insert(cmd.end(), limited.begin(), limited.end());
  return cmd;
}

std::string bound_text(const SandboxLimits& limits, BoundedRun::Hit hit) {
  switch (hit) {
    case BoundedRun::Hit::none: return {};
    case BoundedRun::Hit::memory:
      return "it used more memory than the " + size_text(limits.run_memory) +
             " a whole run may use";
    case BoundedRun::Hit::processes:
      return process_limit_text(limits);
  }
  return {};
}

Result<BoundedRun> run_confined(const Confinement& c, const std::string& program,
                                const std::vector<std::string>& args,
                                const ProcessOptions& options) {
  return run_bounded(c.limits, confined_command(c, program, args), options);
}

std::optional<NoSandbox> sandbox_unavailable(const Confinement& c) {
  const std::vector<std::string> cmd = confined_command(c, "true", {});
  ProcessOptions options;
  options.keep_stdout = false;
  options.stderr_limit = {4096, 0};
  options.time_limit = std::chrono::seconds(20);
  const Result<ProcessResult> r =
      run_process(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()), options);
  if (!r) {
    const std::string why = r.error() == error_description(ENOENT)
                                ? "bubblewrap (bwrap) isn't installed"
                                : "bubblewrap (bwrap) could not be started (" + r.error() + ")";
    return NoSandbox{why, "install it (Debian, Ubuntu: sudo apt install bubblewrap)"};
  }
  if (r.value().exit_code == 0) return std::nullopt;
  std::string detail = to_utf8_lossy(r.value().err.bytes);
  if (const size_t nl = detail.find('\n'); nl != std::string::npos) detail.resize(nl);
  if (r.value().timed_out) detail = "it did not start in time";
  if (detail.empty()) detail = "it ended with status " + std::to_string(r.value().exit_code);
  return NoSandbox{"bubblewrap can't make a sandbox on this system (" + detail + ")",
                   "allow unprivileged user namespaces, as your distribution documents for "
                   "bubblewrap"};
}

}  // namespace tarnwick::platform
