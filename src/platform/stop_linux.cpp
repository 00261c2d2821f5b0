#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/stop.h"

namespace tarnwick::platform {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::request() {
  requested_ = true;
  // Never read back: the descriptor stays readable for every later wait.
  if (fd_ >= 0) ::eventfd_write(fd_, 1);
}

}  // namespace tarnwick::platform
