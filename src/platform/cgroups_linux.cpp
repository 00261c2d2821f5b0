#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/sandbox.h"

// A run's bound as a whole is a cgroup of its own. With the unified hierarchy (v2) it is one
// folder, whose memory and pids controllers its parent hands down; with the older one (v1) it is
// one folder in the memory hierarchy and one in the pids hierarchy. The run's first process is a
// shell that moves itself into the cgroup and then becomes the run, so nothing the run starts is
// ever outside it.
namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// Where this process makes the cgroups of its runs: `parents` (one for v2, memory's then pids'
// for v1), each holding one folder per run; or why it cannot.
struct Place {
  bool v2 = false;
  std::vector<fs::path> parents;
  std::string why_not;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

bool has_word(const std::string& list, const std::string& word) {
  std::istringstream words(list);
  for (std::string w; words >> w;)
    if (w == word) return true;
  return false;
}

// The hierarchies mounted here: the unified one's mount point, and the memory and pids
// controllers' of the older one, each with the part of the hierarchy mounted there.
struct Mounts {
  fs::path v2, v2_root;
  fs::path memory, memory_root, pids, pids_root;
};

Mounts cgroup_mounts() {
  Mounts m;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory"
    std::istringstream f(line);
    std::string id, parent, dev, root, point, word;
    f >> id >> parent >> dev >> root >> point;
    while (f >> word && word != "-") {}
    std::string type, source, options;
    f >> type >> source >> options;
    if (type == "cgroup2" && m.v2.empty()) {
      m.v2 = point;
      m.v2_root = root;
    } else if (type == "cgroup") {
      std::string opt;
      for (std::istringstream o(options); std::getline(o, opt, ',');) {
        if (opt == "memory" && m.memory.empty()) m.memory = point, m.memory_root = root;
        if (opt == "pids" && m.pids.empty()) m.pids = point, m.pids_root = root;
      }
    }
  }
  return m;
}

// Our own cgroup in the hierarchy whose line in /proc/self/cgroup names `controllers` ("" for
// the unified one), as a folder under its mount point.
fs::path own_cgroup(const fs::path& mount, const fs::path& mount_root,
                    const std::string& controllers) {
  std::ifstream in("/proc/self/cgroup");
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    std::string names = line.substr(a + 1, b - a - 1);
    std::replace(names.begin(), names.end(), ',', ' ');
    const bool match = controllers.empty() ? names.empty() : has_word(names, controllers);
    if (!match) continue;
    const fs::path rel = fs::path(line.substr(b + 1)).lexically_relative(mount_root);
    if (rel.empty() || *rel.begin() == "..") return {};
    return (mount / rel).lexically_normal();
  }
  return {};
}

bool owned_and_writable(const fs::path& dir) {
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && st.st_uid == ::geteuid() &&
         ::access((dir / "cgroup.procs").c_str(), W_OK) == 0;
}

// A run's cgroup is named after the process that made it: "tarnwick-<pid>-<n>".
constexpr const char* RUN_PREFIX = "tarnwick-";

std::string run_prefix() {
  return RUN_PREFIX + std::to_string(::getpid()) + "-";
}

// Kills every process in the cgroup `dir` until it holds none, then removes it.
void remove_cgroup(const fs::path& dir, bool v2) {
  if (v2) write_text(dir / "cgroup.kill", "1");
  for (int tries = 0; tries < 500; ++tries) {
    std::istringstream pids(read_text(dir / "cgroup.procs"));
    bool any = false;
    for (long pid; pids >> pid;) {
      any = true;
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    if (::rmdir(dir.c_str()) == 0 || errno == ENOENT) return;
    if (!any && errno != EBUSY) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Removes the run cgroups in `parent` left by processes that are gone (killed before they could
// remove their own).
void sweep(const fs::path& parent, bool v2) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(parent, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(RUN_PREFIX)) continue;
    const long pid = std::atol(name.c_str() + std::string_view(RUN_PREFIX).size());
    if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    remove_cgroup(e.path(), v2);
  }
}

// The shell command that moves itself into the cgroups whose files `procs` take it, then
// becomes `cmd`.
std::vector<std::string> entering(const std::vector<fs::path>& procs,
                                  const std::vector<std::string>& cmd) {
  std::string script;
  for (size_t i = 1; i <= procs.size(); ++i)
    script += "echo 0 > \"$" + std::to_string(i) + "\" && ";
  script += "shift " + std::to_string(procs.size()) + " && exec \"$@\"";
  std::vector<std::string> wrapped = {"/bin/sh", "-c", script, "sh"};
  for (const fs::path& p : procs) wrapped.push_back(p.string());
  wrapped.insert(wrapped.end(), cmd.begin(), cmd.end());
  return wrapped;
}

// One run's cgroup: its folders, made with the limits set.
class RunCgroup {
 public:
  RunCgroup(const Place& place, const SandboxLimits& limits) : v2_(place.v2) {
    static std::atomic<unsigned> next{0};
    const std::string name = run_prefix() + std::to_string(next++);
    for (size_t i = 0; i < place.parents.size(); ++i) {
      const fs::path dir = place.parents[i] / name;
      if (::mkdir(dir.c_str(), 0755) != 0) return;
      dirs_.push_back(dir);
    }
    const std::string memory = std::to_string(limits.run_memory);
    const std::string pids = std::to_string(limits.processes);
    if (v2_) {
      ok_ = write_text(dirs_[0] / "memory.max", memory) &&
            write_text(dirs_[0] / "pids.max", pids);
      // Swap would only let it take longer to meet the bound; an out-of-memory kill ends the
      // whole run, not one of its processes.
      write_text(dirs_[0] / "memory.swap.max", "0");
      write_text(dirs_[0] / "memory.oom.group", "1");
    } else {
      ok_ = write_text(dirs_[0] / "memory.limit_in_bytes", memory) &&
            write_text(dirs_[1] / "pids.max", pids);
      write_text(dirs_[0] / "memory.memsw.limit_in_bytes", memory);
    }
  }
  ~RunCgroup() {
    for (const fs::path& d : dirs_) remove_cgroup(d, v2_);
  }
  RunCgroup(const RunCgroup&) = delete;
  RunCgroup& operator=(const RunCgroup&) = delete;

  bool ok() const { return ok_; }

  std::vector<std::string> wrap(const std::vector<std::string>& cmd) const {
    std::vector<fs::path> procs;
    // The shell has one thread. Moving the current thread alone lets the kernel skip the lock
    // on every process's forks that moving a whole process takes, whose wait for the
    // processors to pass a quiescent state would cost each run tens of milliseconds; the
    // older hierarchy lets a thread move on its own.
    for (const fs::path& d : dirs_) procs.push_back(d / (v2_ ? "cgroup.procs" : "tasks"));
    return entering(procs, cmd);
  }

  // The bound the run met: the memory one when the kernel killed one of its processes for it,
  // the process one when a process could not be started for it.
  BoundedRun::Hit hit() const {
    const auto count = [](const std::string& text, const std::string& key) {
      std::istringstream lines(text);
      for (std::string k; lines >> k;) {
        long n = 0;
        lines >> n;
        if (k == key) return n;
      }
      return 0L;
    };
    const fs::path& memory = dirs_[0];
    const fs::path& pids = dirs_.back();
    const long oom = v2_ ? count(read_text(memory / "memory.events"), "oom_kill")
                         : count(read_text(memory / "memory.oom_control"), "oom_kill");
    if (oom > 0) return BoundedRun::Hit::memory;
    if (count(read_text(pids / "pids.events"), "max") > 0) return BoundedRun::Hit::processes;
    return BoundedRun::Hit::none;
  }

 private:
  bool v2_;
  bool ok_ = false;
  std::vector<fs::path> dirs_;
};

// Whether a run can enter a cgroup made in `place`: made, limited and entered once for real.
bool works(const Place& place) {
  RunCgroup trial(place, SANDBOX_LIMITS);
  if (!trial.ok()) return false;
  ProcessOptions quiet;
  quiet.keep_stdout = false;
  quiet.keep_stderr = false;
  quiet.time_limit = std::chrono::seconds(10);
  const std::vector<std::string> cmd = trial.wrap({"/bin/true"});
  const Result<ProcessResult> r =
      run_process(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()), quiet);
  return r && r.value().exit_code == 0;
}

// The folder `parent` ready to hold run cgroups with the memory and pids controllers (v2):
// made when missing, the controllers handed down to its children.
bool ready_v2_parent(const fs::path& parent) {
  if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
  const std::string on = read_text(parent / "cgroup.subtree_control");
  return (has_word(on, "memory") && has_word(on, "pids")) ||
         write_text(parent / "cgroup.subtree_control", "+memory +pids");
}

Place find_place() {
  const Mounts m = cgroup_mounts();
  const bool root = ::geteuid() == 0;
  // The unified hierarchy, when its memory and pids controllers are there to be handed down.
  if (!m.v2.empty()) {
    const fs::path own = own_cgroup(m.v2, m.v2_root, "");
    std::vector<fs::path> tops;
    // The root user makes its own folder at the top; anyone else, beside their own cgroup,
    // where the system delegated that part of the hierarchy to them.
    if (root) {
      const std::string top = read_text(m.v2 / "cgroup.controllers");
      if (has_word(top, "memory") && has_word(top, "pids") &&
          (has_word(read_text(m.v2 / "cgroup.subtree_control"), "memory") ||
           write_text(m.v2 / "cgroup.subtree_control", "+memory +pids")))
        tops.push_back(m.v2 / "tarnwick");
    }
    if (!own.empty() && own != m.v2 && owned_and_writable(own.parent_path())) {
      const std::string given = read_text(own.parent_path() / "cgroup.subtree_control");
      if (has_word(given, "memory") && has_word(given, "pids"))
        tops.push_back(own.parent_path() / ("tarnwick-" + std::to_string(::geteuid())));
    }
    for (const fs::path& top : tops) {
      Place p{true, {top}, {}};
      if (!ready_v2_parent(top)) continue;
      sweep(top, true);
      if (works(p)) return p;
    }
  }
  // The older hierarchy, where we may make cgroups right below our own in memory's and pids':
  // within whatever bounds ours, and nothing left there once the runs end that would keep
  // whoever made ours from removing it.
  if (!m.memory.empty() && !m.pids.empty()) {
    const fs::path memory = own_cgroup(m.memory, m.memory_root, "memory");
    const fs::path pids = own_cgroup(m.pids, m.pids_root, "pids");
    if (!memory.empty() && !pids.empty()) {
      Place p{false, {memory, pids}, {}};
      for (const fs::path& d : p.parents) sweep(d, false);
      if (works(p)) return p;
    }
  }
  Place none;
  none.why_not = m.v2.empty() && m.memory.empty()
                     ? "no cgroup hierarchy is mounted"
                     : root ? "the cgroup hierarchy here does not let us make one with memory "
                              "and process limits"
                            : "no part of the cgroup hierarchy with memory and process limits "
                              "is delegated to this user";
  return none;
}

// Found once: it is how this machine is set up, and every run of the process uses it.
const Place& place() {
  static const Place found = find_place();
  return found;
}

}  // namespace

Result<BoundedRun> run_bounded(const SandboxLimits& limits, const std::vector<std::string>& cmd,
                               const ProcessOptions& options) {
  std::optional<RunCgroup> cgroup;
  std::vector<std::string> run = cmd;
  if (!place().parents.empty()) {
    cgroup.emplace(place(), limits);
    if (cgroup->ok()) run = cgroup->wrap(cmd);
    else cgroup.reset();
  }
  Result<ProcessResult> r =
      run_process(run[0], std::vector<std::string>(run.begin() + 1, run.end()), options);
  if (!r) return Failure{r.error()};
  BoundedRun bounded{std::move(r.value())};
  if (cgroup) bounded.hit = cgroup->hit();
  return bounded;
}

std::string run_bound_unavailable() {
  const Place& p = place();
  if (!p.parents.empty()) return {};
  return "Each process of a check is limited, but a check as a whole is not: " + p.why_not +
         ".";
}

}  // namespace tarnwick::platform
