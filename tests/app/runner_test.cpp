/*
 * Checks that a command runner runs each command on the thread its table entry asks for and
 * delivers every answer on the main thread. Dispatched work for the translation queue or a worker
 * runs elsewhere; its outcome is posted to a fake main loop and reaches the callback only when the
 * test calls run(). Main-thread commands and unknown names are answered inside dispatch itself.
 * The loop must be created before the runner, so that it is destroyed after it and late posts
 * still find it.
 */
#include "app/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// A stand-in main loop: posted functions wait here until the test runs them.
struct FakeMainLoop {
  std::mutex mutex;
  std::condition_variable posted;
  // Guarded by the mutex, as worker threads push here while the test thread pops.
  std::deque<std::function<void()>> queue;

  PostToMain poster() {
    // Holds a bare pointer to this loop, so the loop must outlive whatever keeps the returned
    // function.
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(fn));
      posted.notify_all();
    };
  }
  // Runs posted functions until `n` have run; false on time-out.
  bool run(size_t n) {
    for (size_t done = 0; done < n; ++done) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex);
        // The ten seconds apply to each function, not to all n. The predicate also catches a
        // function that was posted before the wait began.
        if (!posted.wait_for(lock, 10s, [&] { return !queue.empty(); })) return false;
        fn = std::move(queue.front());
        queue.pop_front();
      }
      // Called after the lock is released; under the lock, a function that posts another one would
      // deadlock on the mutex.
      fn();
    }
    return true;
  }
};

TEST(CommandRunner, RunsEachCommandWhereTheTableSaysAndAnswersOnTheMainLoop) {
  const auto main_id = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::string> order;
  std::atomic<int> running{0}, max_running{0};
  std::atomic<bool> translation_on_main{false}, worker_on_main{false};

  auto translation = [&](const std::vector<std::string>& a) {
    translation_on_main = std::this_thread::get_id() == main_id;
    // Two translations at once would raise the running count to 2, and the sleep below makes such
    // an overlap long enough to show.
    max_running = std::max(max_running.load(), ++running);
    std::this_thread::sleep_for(20ms);
    {
      std::lock_guard lock(mutex);
      order.push_back(a[0]);
    }
    --running;
    return Outcome{true, "rust:" + a[0]};
  };
  const std::vector<Command> table = {
      {"translate", {"cSource"}, Runs::translate_queue, translation},
      {"ping", {}, Runs::main_thread,
       [&](const std::vector<std::string>&) {
         return Outcome{std::this_thread::get_id() == main_id, "pong"};
       }},
      {"check", {}, Runs::worker,
       [&](const std::vector<std::string>&) {
         worker_on_main = std::this_thread::get_id() == main_id;
         return Outcome{true, "checked"};
       }},
  };
  FakeMainLoop loop;
  CommandRunner runner(table, loop.poster());
  std::vector<std::pair<std::thread::id, Outcome>> answers;
  auto record = [&](const Outcome& o) { answers.emplace_back(std::this_thread::get_id(), o); };

  for (std::string s : {"a", "b", "c"}) runner.dispatch("translate", {{"cSource", s}}, record);
  runner.dispatch("ping", {}, record);  // answered at once, before the translations
  // Needs no run(): finished translations may already have posted answers, but those stay in the
  // queue, so only the ping can be here.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].second.ok);
  runner.dispatch("check", {}, record);
  runner.dispatch("missing", {}, record);  // rejected at once
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].second.ok);

  // Four posts are due: three translations and the check. The ping and the missing command never
  // enter the queue.
  ASSERT_TRUE(loop.run(4));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(max_running, 1);
  EXPECT_FALSE(translation_on_main);
  EXPECT_FALSE(worker_on_main);
  std::vector<std::string> translated;
  for (const auto& [thread, outcome] : answers) {
    EXPECT_EQ(thread, main_id);
    // The check's answer may fall anywhere among the translations, so only their order among
    // themselves is compared.
    if (outcome.value.get<std::string>().starts_with("rust:"))
      translated.push_back(outcome.value.get<std::string>());
  }
  EXPECT_EQ(translated, (std::vector<std::string>{"rust:a", "rust:b", "rust:c"}));
}

TEST(CommandRunner, WorkerCommandRunsWhileATranslationIsBusy) {
  std::atomic<bool> release{false};
  const std::vector<Command> table = {
      {"translate", {}, Runs::translate_queue,
       [&](const std::vector<std::string>&) {
         while (!release) std::this_thread::sleep_for(1ms);
         return Outcome{true, "done"};
       }},
      {"check", {}, Runs::worker,
       [](const std::vector<std::string>&) { return Outcome{true, "checked"}; }},
  };
  FakeMainLoop loop;
  CommandRunner runner(table, loop.poster());
  std::vector<std::string> answered;
  auto record = [&](const Outcome& o) { answered.push_back(o.value.get<std::string>()); };
  runner.dispatch("translate", {}, record);
  runner.dispatch("check", {}, record);
  // While release is false the translation cannot finish, so the one function that can arrive is
  // the check's answer.
  ASSERT_TRUE(loop.run(1));
  EXPECT_EQ(answered, std::vector<std::string>{"checked"});
  release = true;
  ASSERT_TRUE(loop.run(1));
  EXPECT_EQ(answered, (std::vector<std::string>{"checked", "done"}));
}

}  // namespace
}  // namespace tarnwick
