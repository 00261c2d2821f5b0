#pragma once

#include <atomic>
#include <chrono>

// A stop request that blocking work can wait on beside its own descriptors.
namespace tarnwick::platform {

// Set once from any thread; stays set. Waits that poll its descriptor wake at once.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request();
  bool requested() const { return requested_.load(); }
  // Readable once stop is requested; -1 when the system gave none (then only `requested`).
  int fd() const { return fd_; }

 private:
  std::atomic<bool> requested_{false};
  int fd_;
};

// Waits `how_long`, or less when `stop` (may be null) is requested: false once it is.
bool wait_unless_stopped(const StopSignal* stop, std::chrono::milliseconds how_long);

}  // namespace tarnwick::platform
