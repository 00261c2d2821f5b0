#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/descriptor.h"
#include "platform/process.h"

extern char** environ;

namespace tarnwick::platform {
namespace {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Starts `program` without a shell, with nothing of ours but the standard streams and with
// default signal handling; in a process group of its own when `own_group`. Returns 0 or the
// error number; glibc's posix_spawnp reports a failed exec (missing program, no permission,
// bad chdir) as its result.
int spawn(const std::string& program, const std::vector<std::string>& args, SpawnSetup& setup,
          pid_t& pid, bool own_group, char* const* envp) {
  // Descriptors another thread opened without close-on-exec (a toolkit's sockets, say) stay
  // out of the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // The child starts with default signal handling and nothing blocked, whatever this thread
  // (or a toolkit) set up for itself.
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code_of(status);
}

// The process groups of the children run_process is waiting for. A group's leader stays in
// it until reaped, so its number cannot be reused by another group while it is listed.
std::mutex& live_groups_mutex() {
  static std::mutex m;
  return m;
}
std::set<pid_t>& live_groups() {
  static std::set<pid_t> groups;
  return groups;
}

// One child of run_process, listed as live from its start until it is reaped.
class Watched {
 public:
  explicit Watched(pid_t pid) : pid_(pid) {
    std::lock_guard lock(live_groups_mutex());
    live_groups().insert(pid_);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  ~Watched() {
    if (pid_ > 0) reap();
  }

  // Waits for the child to end, kills what it left behind in its group, and reaps it.
  int reap() {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    {
      std::lock_guard lock(live_groups_mutex());
      ::kill(-pid_, SIGKILL);  // the leader is a zombie now: only leftovers are hit
      live_groups().erase(pid_);
    }
    return wait_for(std::exchange(pid_, -1));
  }

 private:
  pid_t pid_;
};

// What is kept of one output stream.
class Capture {
 public:
  Capture(bool keep, OutputLimit limit) : keep_(keep), limit_(limit) {}

  void add(const char* data, std::size_t n) {
    if (!keep_) return;
    const std::size_t to_head = std::min(n, limit_.head - std::min(limit_.head, head_.size()));
    head_.append(data, to_head);
    data += to_head;
    n -= to_head;
    if (n == 0) return;
    dropped_ += n;
    if (limit_.tail == 0) return;
    tail_.append(data, n);
    // Trimmed in batches, so keeping the tail costs a constant per byte.
    if (tail_.size() > 2 * limit_.tail) tail_.erase(0, tail_.size() - limit_.tail);
  }

  Captured take() {
    Captured c;
    if (tail_.size() > limit_.tail) tail_.erase(0, tail_.size() - limit_.tail);
    c.cut = dropped_ - tail_.size();
    c.cut_at = head_.size();
    c.bytes = std::move(head_);
    c.bytes += tail_;
    return c;
  }

 private:
  bool keep_;
  OutputLimit limit_;
  std::string head_, tail_;
  std::uint64_t dropped_ = 0;  // bytes past the head, the kept tail among them
};

using Clock = std::chrono::steady_clock;

int millis_until(Clock::time_point t) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, INT32_MAX));
}

// Once the child has ended, output still buffered in the pipes is read for this long at most:
// a descendant that left the group could otherwise hold them open for ever.
constexpr auto DRAIN_AFTER_EXIT = std::chrono::seconds(1);

// Reads both streams until the child has ended and they are closed, killing the child's group
// when `limit` (if not zero) has passed or `stop` is requested. Says which of these ended it.
struct Ending {
  bool timed_out = false;
  bool stopped = false;
};

Ending drain(pid_t pid, Descriptor& out_read, Descriptor& err_read, Capture& out, Capture& err,
             std::chrono::milliseconds limit, const StopSignal* stop) {
  const auto deadline = Clock::now() + limit;
  Descriptor exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false, killed = false;
  Ending ending;
  Clock::time_point drain_until{};
  const auto ended = [&] {
    exited = true;
    drain_until = Clock::now() + DRAIN_AFTER_EXIT;
    // What it left behind would hold the pipes open: the leader is a zombie, so the group
    // is still its own.
    ::kill(-pid, SIGKILL);
  };
  struct Stream {
    Descriptor* fd;
    Capture* sink;
  };
  Stream streams[2] = {{&out_read, &out}, {&err_read, &err}};
  char buf[65536];
  for (;;) {
    // Without a pidfd (an old kernel) the child's end is looked for at every wake-up.
    siginfo_t info{};
    if (!exited && exit_fd.get() < 0 &&
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      ended();
    const bool pipes_open = out_read.get() >= 0 || err_read.get() >= 0;
    if (exited && (!pipes_open || Clock::now() >= drain_until)) break;
    if (!exited && !killed && stop && stop->requested()) {
      ::kill(-pid, SIGKILL);
      killed = ending.stopped = true;
    }
    if (!exited && limit.count() > 0 && !killed && Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      killed = ending.timed_out = true;
    }

    int timeout = -1;
    if (exited) {
      timeout = millis_until(drain_until);
    } else {
      if (limit.count() > 0 && !killed) timeout = millis_until(deadline);
      if (exit_fd.get() < 0) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    }
    pollfd fds[4];
    Stream* owner[4] = {};
    nfds_t n = 0;
    for (Stream& s : streams) {
      if (s.fd->get() < 0) continue;
      fds[n] = {s.fd->get(), POLLIN, 0};
      owner[n++] = &s;
    }
    constexpr nfds_t NONE = 4;
    nfds_t exit_at = NONE, stop_at = NONE;
    if (!exited && exit_fd.get() >= 0) fds[exit_at = n++] = {exit_fd.get(), POLLIN, 0};
    if (!exited && !killed && stop && stop->fd() >= 0) fds[stop_at = n++] = {stop->fd(), POLLIN, 0};
    if (!exited && !killed && stop && stop->fd() < 0) timeout = timeout < 0 ? 50 : std::min(timeout, 50);
    if (::poll(fds, n, timeout) < 0) {
      if (errno == EINTR) continue;
      break;  // without poll nothing can be drained: the caller waits for the child's end
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (i == stop_at) continue;  // seen at the top of the next round
      if (i == exit_at) {
        ended();
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        owner[i]->sink->add(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        owner[i]->fd->reset();
      }
    }
  }
  return ending;
}

// The address space this process has mapped, in bytes; 0 when it cannot be read.
std::uint64_t mapped_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  std::uint64_t pages = 0;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i)
    pages = pages * 10 + (buf[i] - '0');
  return pages * static_cast<std::uint64_t>(::getpagesize());
}

}  // namespace

std::string error_description(int errnum) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  return std::string(::strerror_r(errnum, buf, sizeof buf));
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return std::filesystem::path(name);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Failure{error_description(errno)};
  Descriptor out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Failure{error_description(errno)};
  Descriptor err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnSetup setup;
  Descriptor input;
  if (options.input.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  } else {
    // A file in memory, read from its start: the child reads it at its own pace, and nothing
    // waits on a pipe for it.
    input.reset(::memfd_create("input", MFD_CLOEXEC));
    if (input.get() < 0) return Failure{error_description(errno)};
    for (std::string_view rest = options.input; !rest.empty();) {
      const ssize_t n = ::write(input.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Failure{error_description(errno)};
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::lseek(input.get(), 0, SEEK_SET);
    posix_spawn_file_actions_adddup2(&setup.actions, input.get(), STDIN_FILENO);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
  if (!options.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str());
  std::vector<char*> envp;
  if (options.env) {
    for (const std::string& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  if (const int rc = spawn(program, args, setup, pid, /*own_group=*/true,
                           options.env ? envp.data() : environ);
      rc != 0)
    return Failure{error_description(rc)};
  Watched watched(pid);
  out_write.reset();
  err_write.reset();

  ProcessResult result;
  Capture out{options.keep_stdout, options.stdout_limit}, err{options.keep_stderr,
                                                             options.stderr_limit};
  const Ending ending = drain(pid, out_read, err_read, out, err, options.time_limit, options.stop);
  result.timed_out = ending.timed_out;
  result.stopped = ending.stopped;
  result.exit_code = watched.reap();
  result.out = out.take();
  result.err = err.take();
  return result;
}

void bound_next(std::chrono::seconds time, std::uint64_t memory) {
  rlimit cpu{}, space{};
  if (::getrlimit(RLIMIT_CPU, &cpu) == 0) {
    cpu.rlim_cur = cpu.rlim_max;
    if (time.count() > 0) {
      rusage used{};
      ::getrusage(RUSAGE_SELF, &used);
      const auto seconds = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec + 1);
      cpu.rlim_cur = std::min(cpu.rlim_max, seconds + static_cast<rlim_t>(time.count()));
    }
    ::setrlimit(RLIMIT_CPU, &cpu);
  }
  ::alarm(static_cast<unsigned>(std::max<std::int64_t>(time.count(), 0)));
  if (::getrlimit(RLIMIT_AS, &space) == 0) {
    space.rlim_cur =
        memory > 0 ? std::min<rlim_t>(space.rlim_max, mapped_bytes() + memory) : space.rlim_max;
    ::setrlimit(RLIMIT_AS, &space);
  }
}

void end_child_processes() {
  std::lock_guard lock(live_groups_mutex());
  for (const pid_t group : live_groups()) ::kill(-group, SIGKILL);
}

bool start_detached(const std::string& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  pid_t pid = -1;
  if (spawn(program, args, setup, pid, /*own_group=*/false, environ) != 0) return false;
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: it still runs; its exit record stays until we end.
  }
  return true;
}

}  // namespace tarnwick::platform
