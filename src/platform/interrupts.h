#pragma once

#include <csignal>
#include <functional>
#include <thread>

// Ctrl+C at a terminal (SIGINT) and a polite request to end (SIGTERM), for a program with no
// window. The signal handler only writes a byte into a pipe; a thread of its own reads it and
// does the work, so nothing unsafe runs inside the handler, whichever thread the signal hits.
// The thread that makes it, and the threads that one starts later, block both signals.
namespace tarnwick::platform {

class StopOnSignals {
 public:
  // From now on the first SIGINT or SIGTERM calls `first`, every later one `again`; both run on
  // the watching thread. One at a time per process. When the system gives no pipe or thread,
  // the signals keep ending the process as before.
  StopOnSignals(std::function<void()> first, std::function<void()> again);
  // Stops watching, and gives the signals back their earlier handling and this thread its
  // earlier mask. Destroy it on the thread that made it.
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
  sigset_t old_mask_{};
  bool installed_ = false;
  std::thread thread_;
};

}  // namespace tarnwick::platform
