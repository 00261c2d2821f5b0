#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/stop.h"

namespace tarnwick::platform {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::StopSignal(const StopSignal* parent) : StopSignal() {
  if (parent) link_.emplace(parent->token(), [this] { request(); });
}

StopSignal::~StopSignal() {
  link_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::request() {
  source_.request_stop();
  // Never read back: the descriptor stays readable for every later wait.
  if (fd_ >= 0) ::eventfd_write(fd_, 1);
}

bool wait_unless_stopped(const StopSignal* stop, std::chrono::milliseconds how_long) {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + how_long;
  for (;;) {
    if (stop && stop->requested()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now());
    if (left.count() <= 0) return true;
    if (!stop || stop->fd() < 0) {
      // Without a descriptor the request is looked at often.
      std::this_thread::sleep_for(stop ? std::min(left, std::chrono::milliseconds(20)) : left);
      continue;
    }
    pollfd p{stop->fd(), POLLIN, 0};
    // Rounded up, so a wait never ends before its time.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long long>(ms, 0))) < 0 && errno != EINTR)
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
  }
}

}  // namespace tarnwick::platform
