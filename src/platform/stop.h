#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

// A stop request that blocking work can wait on beside its own descriptors.
namespace tarnwick::platform {

// Set once from any thread; stays set. Waits that poll its descriptor wake at once.
class StopSignal {
 public:
  StopSignal();
  // Also requested when `parent` is (at once if it is already); null: on its own only. The
  // parent must outlive it.
  explicit StopSignal(const StopSignal* parent);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request();
  bool requested() const { return source_.stop_requested(); }
  // Readable once stop is requested; -1 when the system gave none (then only `requested`).
  int fd() const { return fd_; }
  // What a std::stop_callback runs on once stop is requested (in the thread that requests it).
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  int fd_;
  // Declared last, so it is gone before the rest: the parent's request no longer reaches here.
  std::optional<std::stop_callback<std::function<void()>>> link_;
};

// Waits `how_long`, or less when `stop` (may be null) is requested: false once it is.
bool wait_unless_stopped(const StopSignal* stop, std::chrono::milliseconds how_long);

}  // namespace tarnwick::platform
