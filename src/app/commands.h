#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// The command surface between the page and the core: one table, one dispatcher.
namespace tarnwick {

// What a command answers: its result, or (ok == false) its error value, a text.
struct Outcome {
  bool ok;
  nlohmann::json value;
};

// Where a command's body runs.
enum class Runs {
  main_thread,    // at once, on the thread that delivers the page's requests
  translate_queue,  // on the one translation worker, one call at a time, in order
  worker,         // on a worker of its own
};

struct Command {
  std::string_view name;
  std::vector<std::string_view> args;  // text arguments, checked in this order
  Runs runs;
  std::function<Outcome(const std::vector<std::string>& args)> body;
  // The answer when the body ends abnormally (throws); null means reject with the reason.
  nlohmann::json on_abnormal_end = nullptr;
};

// The commands of the application.
const std::vector<Command>& command_table();

// A request that passed the dispatcher's checks, ready to run where `command->runs` says.
struct PreparedCall {
  const Command* command;
  std::vector<std::string> args;
  Outcome run() const;  // runs the body; never throws
};

// Looks `name` up in `table` and reads its arguments from `args`. A rejection is the
// bridge's error text: an unknown name, or the first missing or non-text argument.
std::variant<PreparedCall, std::string> prepare_call(const std::vector<Command>& table,
                                                     std::string_view name,
                                                     const nlohmann::json& args);

}  // namespace tarnwick
