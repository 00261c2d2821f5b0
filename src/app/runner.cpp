/*
 * Checks a named call with prepare_call, then runs it on the calling thread, on the one worker
 * that takes queued jobs in order, or on a thread of its own. A rejected call is answered at once
 * and nothing runs. Workers hand their results to post_to_main_, which brings the reply back.
 */
#include "app/runner.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnwick {

// Jobs for the translation worker. The worker thread is detached and shares ownership, so
// closing the window never waits for a translation in progress.
struct CommandRunner::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  bool started = false;
  bool closed = false;

  // The worker starts with the first job and holds `self`, so the queue outlives the runner for as
  // long as the worker uses it.
  void push(std::function<void()> job, const std::shared_ptr<Queue>& self) {
    std::lock_guard lock(mutex);
    jobs.push_back(std::move(job));
    if (!started) {
      started = true;
      std::thread([self] { self->work(); }).detach();
    }
    ready.notify_one();
  }

  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return closed || !jobs.empty(); });
        // Reached with no jobs only once closed: jobs queued before closing still run first.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // Runs outside the lock, so push never waits for a job to finish.
      job();
    }
  }
};

CommandRunner::CommandRunner(const std::vector<Command>& table, PostToMain post_to_main)
    : table_(table), post_to_main_(std::move(post_to_main)), translations_(std::make_shared<Queue>()) {}

CommandRunner::~CommandRunner() {
  std::lock_guard lock(translations_->mutex);
  translations_->closed = true;
  translations_->ready.notify_one();
}

void CommandRunner::dispatch(std::string_view name, const nlohmann::json& args, Reply reply) {
  auto prepared = prepare_call(table_, name, args);
  if (auto* rejection = std::get_if<std::string>(&prepared)) {
    reply(Outcome{false, *rejection});
    return;
  }
  auto call = std::get<PreparedCall>(std::move(prepared));
  // Runs before the job is handed over, so what it records is in place when a worker begins the
  // call.
  if (call.command->on_dispatch) call.command->on_dispatch();
  if (call.command->runs == Runs::main_thread) {
    reply(call.run());
    return;
  }
  auto job = [call = std::move(call), reply = std::move(reply), post = post_to_main_]() {
    // std::function needs a copyable callable; its copies share this one outcome.
    auto outcome = std::make_shared<Outcome>(call.run());
    post([reply, outcome] { reply(*outcome); });
  };
  if (call.command->runs == Runs::translate_queue)
    translations_->push(std::move(job), translations_);
  else
    std::thread(std::move(job)).detach();
}

}  // namespace tarnwick
