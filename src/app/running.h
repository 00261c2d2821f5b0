#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/stop.h"

namespace tarnwick {

// A run of the window's under way (a translation, a project), for as long as it lives: its stop
// signal, and its end when this is destroyed, however the scope that holds it is left.
class Running {
 public:
  Running(std::shared_ptr<platform::StopSignal> stop, std::function<void()> end)
      : stop_(std::move(stop)), end_(std::move(end)) {}
  ~Running() { end_(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  const platform::StopSignal* stop() const { return stop_.get(); }

 private:
  std::shared_ptr<platform::StopSignal> stop_;
  std::function<void()> end_;
};

}  // namespace tarnwick
