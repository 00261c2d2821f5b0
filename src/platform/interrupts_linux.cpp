#include "platform/interrupts.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::platform {
namespace {

// Where the handler writes; -1 while nothing watches.
volatile sig_atomic_t signal_pipe = -1;

// The signal's number, as one byte, into the pipe: write(2) is safe in a handler.
void on_signal(int signum) {
  const int saved = errno;
  const int fd = signal_pipe;
  const unsigned char byte = static_cast<unsigned char>(signum);
  if (fd >= 0) [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  errno = saved;
}

// The byte that asks the watching thread to end.
constexpr unsigned char QUIT = 0;

}  // namespace

StopOnSignals::StopOnSignals(std::function<void()> first, std::function<void()> again) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  // A full pipe drops a signal rather than blocking the handler; one byte is all it needs.
  ::fcntl(write_fd_, F_SETFL, O_NONBLOCK);
  // The handler first: a signal from now on waits in the pipe for the thread.
  signal_pipe = write_fd_;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &old_int_);
  ::sigaction(SIGTERM, &action, &old_term_);
  installed_ = true;
  // The signals go to the watching thread: this thread and those it starts later block them, so
  // their waits are not cut short. A thread that was there before may still take one; the
  // handler serves it as well.
  sigset_t both;
  sigemptyset(&both);
  sigaddset(&both, SIGINT);
  sigaddset(&both, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &both, &old_mask_);
  thread_ = std::thread([this, both, first = std::move(first), again = std::move(again)] {
    pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
    int seen = 0;
    for (;;) {
      unsigned char byte;
      const ssize_t n = ::read(read_fd_, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || byte == QUIT) return;
      if (seen++ == 0) {
        if (first) first();
      } else if (again) {
        again();
      }
    }
  });
}

StopOnSignals::~StopOnSignals() {
  if (installed_) {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  signal_pipe = -1;
  if (thread_.joinable()) {
    const unsigned char quit = QUIT;
    while (::write(write_fd_, &quit, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

}  // namespace tarnwick::platform
