#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/stop.h"
#include "project/project.h"

// The command line: `tarnwick translate FILE` and `tarnwick project SRC --out DIR`, run without
// a window or a display, with the window's settings, key and sandbox.
namespace tarnwick::cli {

// Exit statuses.
inline constexpr int EXIT_DONE = 0;       // the translation compiles; every unit compiled
inline constexpr int EXIT_NOT_DONE = 1;   // it could not, or the run was stopped
inline constexpr int EXIT_BAD_INPUT = 2;  // a bad argument, file or folder

using ProjectRunner = std::function<Result<project::RunSummary>(
    const project::RunOptions&, const std::function<void(const project::RunEvent&)>&)>;

// Where a command writes and what it listens to.
struct Console {
  std::ostream& out;  // the Rust of `translate`
  std::ostream& err;  // progress, findings and every message
  bool err_is_terminal = false;  // progress redrawn in place rather than a line per unit
  int columns = 80;              // the terminal's width
  // Requested to stop: the command ends cleanly, as after Stop in the window.
  const platform::StopSignal* stop = nullptr;
  ProjectRunner run_project{};  // empty: project::run_project
  // Held for every write to `err`, by the command and by whoever reports a stop.
  std::mutex* err_lock = nullptr;
  // `out` is a terminal: what goes there is shown with its control characters escaped, while a
  // file or a pipe gets the Rust byte for byte.
  bool out_is_terminal = false;
};

// Whether the arguments (program name left out) call a command of the command line rather
// than start the window.
bool is_command(const std::vector<std::string>& args);

// Runs the command in `args` (program name left out; is_command(args) holds) and answers its
// exit status.
int run_command_line(const std::vector<std::string>& args, Console& console);

// The command line as the executable runs it, before anything of the window exists: the
// standard streams, Ctrl+C and SIGTERM stop it cleanly, a second one ends it at once.
int command_line_main(const std::vector<std::string>& args);

}  // namespace tarnwick::cli
