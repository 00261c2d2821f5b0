#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "platform/browser.h"

extern char** environ;

namespace tarnwick::platform {
namespace {

constexpr const char* OPENER = "xdg-open";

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

}  // namespace

bool launch_browser(const std::string& url) {
  SpawnSetup setup;
  // The browser outlives us and must not hold our sockets and pipes open.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The caller's thread may block signals the browser expects to receive.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK);

  char* argv[] = {const_cast<char*>(OPENER), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp reports a failed exec (not found, not executable) as its result.
  if (posix_spawnp(&pid, OPENER, &setup.actions, &setup.attr, argv, environ) != 0) return false;

  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the opener still runs; its exit record stays until we end.
  }
  return true;
}

}  // namespace tarnwick::platform
