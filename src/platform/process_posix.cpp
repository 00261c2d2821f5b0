#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace tarnwick::platform {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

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
// default signal handling. Returns 0 or the error number; glibc's posix_spawnp reports a failed
// exec (missing program, no permission, bad chdir) as its result.
int spawn(const std::string& program, const std::vector<std::string>& args, SpawnSetup& setup,
          pid_t& pid) {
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
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string error_description(int errnum) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  return std::string(::strerror_r(errnum, buf, sizeof buf));
}

Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessOptions& options) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Failure{error_description(errno)};
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Failure{error_description(errno)};
  Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_write.fd, STDERR_FILENO);
  if (!options.cwd.empty())
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.cwd.c_str());
  pid_t pid = -1;
  if (const int rc = spawn(program, args, setup, pid); rc != 0)
    return Failure{error_description(rc)};
  out_write.reset();
  err_write.reset();

  ProcessResult result;
  struct Stream {
    Fd* fd;
    std::string* sink;
  };
  Stream streams[2] = {{&out_read, options.keep_stdout ? &result.stdout_bytes : nullptr},
                       {&err_read, options.keep_stderr ? &result.stderr_bytes : nullptr}};
  char buf[65536];
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    Stream* owner[2];
    for (Stream& s : streams) {
      if (s.fd->fd < 0) continue;
      fds[n] = {s.fd->fd, POLLIN, 0};
      owner[n++] = &s;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      // Without poll the output cannot be drained; stop reading and let the child finish.
      out_read.reset();
      err_read.reset();
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        if (owner[i]->sink) owner[i]->sink->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        owner[i]->fd->reset();
      }
    }
  }
  result.exit_code = wait_for(pid);
  return result;
}

bool start_detached(const std::string& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  pid_t pid = -1;
  if (spawn(program, args, setup, pid) != 0) return false;
  try {
    std::thread([pid] { wait_for(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: it still runs; its exit record stays until we end.
  }
  return true;
}

}  // namespace tarnwick::platform
