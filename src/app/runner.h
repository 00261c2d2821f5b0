#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands.h"

namespace tarnwick {

// Hands a function to the main loop, to run there later. Callable from any thread.
using PostToMain = std::function<void(std::function<void()>)>;
// Answers one page request. Always called on the main thread, exactly once.
using Reply = std::function<void(const Outcome&)>;

// Runs the page's commands where the table says: main-thread commands at once, translations
// one at a time on their own worker, the others on a worker each. Results of workers go
// back to the main loop before they are answered.
class CommandRunner {
 public:
  CommandRunner(const std::vector<Command>& table, PostToMain post_to_main);
  ~CommandRunner();
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  void dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

 private:
  struct Queue;
  const std::vector<Command>& table_;
  PostToMain post_to_main_;
  std::shared_ptr<Queue> translations_;
};

}  // namespace tarnwick
