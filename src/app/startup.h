#pragma once

#include <string>
#include <vector>

#include "app/rendering.h"
#include "base/events.h"
#include "base/result.h"

namespace tarnwick {

// The window's command line, program name left out. Its one option forces how the page is
// drawn, for a machine where the automatic choice guesses wrong. (The commands that run without
// a window are read in src/cli.)
struct StartOptions {
  RenderingChoice rendering = RenderingChoice::automatic;
  bool help = false;  // print `START_HELP` and end
};

inline constexpr const char* START_USAGE =
    "Usage: tarnwick [--rendering=software|hardware], or tarnwick translate|project|help ...";
inline constexpr const char* START_HELP =
    "Usage: tarnwick [--rendering=software|hardware]\n"
    "       tarnwick translate FILE [--local|--hosted] [--model NAME]\n"
    "       tarnwick project SRC --out DIR [--jobs N] [--local|--hosted] [--model NAME] ...\n"
    "       tarnwick project plan|work|merge|slurm|status ...\n"
    "       tarnwick help [translate|project]\n"
    "\n"
    "Without a command, the window opens:\n"
    "  --rendering=software  draw the window's page with the processor alone\n"
    "  --rendering=hardware  draw the window's page on the graphics card\n"
    "Without the option, the graphics card is used when the machine has a usable one.\n"
    "\n"
    "The commands need no window and no display:\n"
    "  translate  translate one file; the Rust goes to standard output\n"
    "  project    translate a whole project into a Rust crate in a folder, resumably, on this\n"
    "             machine or spread over many (plan, work, merge; slurm for a Slurm cluster)\n"
    "\"tarnwick help COMMAND\" or \"tarnwick COMMAND --help\" tells more.\n";

// Reads `args`. Fails with a text that names the argument it did not understand.
Result<StartOptions> read_start_options(const std::vector<std::string>& args);

// The set-up step: runs once, on the main thread, after the main window exists, and starts
// the background work.
void on_ready(AppHandle app);

// Runs once, when the main window has closed and the application is about to end: ends every
// process it started (a check in progress), so none outlives it.
void on_quit();

}  // namespace tarnwick
