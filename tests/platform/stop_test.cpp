// Stop signals: a linked one is requested with its parent, without anyone polling for it.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/stop.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

bool readable(const StopSignal& s) {
  pollfd p{s.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(StopSignal, ALinkedSignalIsRequestedWithItsParentAndNotTheOtherWayRound) {
  StopSignal parent;
  StopSignal child(&parent);
  StopSignal grandchild(&child);
  StopSignal alone(nullptr);
  EXPECT_FALSE(child.requested());
  grandchild.request();
  EXPECT_FALSE(child.requested());
  EXPECT_FALSE(parent.requested());

  StopSignal sibling(&parent);
  parent.request();
  for (const StopSignal* s : {&parent, &child, &sibling}) {
    EXPECT_TRUE(s->requested());
    EXPECT_TRUE(readable(*s));
  }
  EXPECT_FALSE(alone.requested());
  EXPECT_FALSE(readable(alone));

  // Linked to a parent that was requested already: requested from the start.
  const StopSignal late(&parent);
  EXPECT_TRUE(late.requested());
}

TEST(StopSignal, AWaitOnALinkedSignalEndsWhenTheParentIsRequestedFromAnotherThread) {
  StopSignal parent;
  auto child = std::make_unique<StopSignal>(&parent);
  // One linked and gone again before the request: the request reaches no one that is gone.
  std::make_unique<StopSignal>(&parent).reset();
  std::thread requester([&] {
    std::this_thread::sleep_for(50ms);
    parent.request();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_unless_stopped(child.get(), 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  requester.join();
  child.reset();
}

}  // namespace
}  // namespace tarnwick::platform
