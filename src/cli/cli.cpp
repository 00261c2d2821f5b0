/*
 * Runs the command line from signal handling to exit status. The entry point sets up the console
 * and the stop handlers, then dispatches on the first argument to a command or to the help texts.
 * The stop signal and the lock on the error stream are shared between the running command and the
 * handlers.
 */
#include "cli/cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/startup.h"
#include "base/text.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "keystore/keystore.h"
#include "platform/interrupts.h"
#include "platform/process.h"

namespace tarnwick::cli {

namespace {

// The width of the terminal on `fd`: what the terminal says, else COLUMNS, else 80.
int terminal_columns(int fd) {
  winsize size{};
  // The call fails when `fd` is a pipe or a file, and a terminal may report zero columns; both
  // fall through to COLUMNS.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    // Text that is not a number gives 0, so it ends at 80 just as a negative value does.
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

}  // namespace

void say(Console& console, const std::string& text, bool lines) {
  const std::string shown = escape_controls(text, lines);
  // Stays empty when the console has no lock. Otherwise it is held through the flush, so the
  // caller must not already hold `err_lock`: the mutex is not recursive.
  std::unique_lock<std::mutex> lock;
  if (console.err_lock) lock = std::unique_lock(*console.err_lock);
  console.err << shown << '\n' << std::flush;
}

void show(Console& console, const std::string& text) {
  console.out << (console.out_is_terminal ? escape_controls(text, true) : text) << std::flush;
}

int bad_input(Console& console, const std::string& command, const std::string& why) {
  say(console, "tarnwick " + command + ": " + why + ". See \"tarnwick " + command + " --help\".");
  return EXIT_BAD_INPUT;
}

bool take_mode(Console& console, const std::string& mode, const std::optional<std::string>& model,
               translate::TranslateConfig& config) {
  // Stored before the key is looked up, so `config` may have changed even when this returns false.
  if (model) (mode == "local" ? config.local_model : config.hosted_model) = *model;
  if (mode != "hosted") return true;
  std::optional<std::string> key = keystore::lookup_key();
  if (!key) {
    say(console,
        "No Anthropic key for --hosted: set ANTHROPIC_API_KEY, or save the key in the window's "
        "\u2699 panel, or leave out --hosted to ask the local server.");
    return false;
  }
  // The key found here is kept in the closure, so later lookups return a copy of it without asking
  // the keystore again.
  config.lookup_key = [key = std::move(*key)] { return std::optional<std::string>(key); };
  return true;
}

bool is_command(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "translate" || args[0] == "project" || args[0] == "help");
}

int run_command_line(const std::vector<std::string>& args, Console& console) {
  // Needs at least one argument, which is_command() ensures; on an empty vector this range would
  // be invalid.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "translate") return translate_file(rest, console);
  if (args[0] == "project") return translate_project(rest, console);
  // help [COMMAND]
  if (rest.empty()) {
    console.out << START_HELP << std::flush;
    return EXIT_DONE;
  }
  if (rest.size() == 1 && rest[0] == "translate") {
    console.out << help_text(Command::translate) << std::flush;
    return EXIT_DONE;
  }
  if (rest.size() == 1 && rest[0] == "project") {
    console.out << help_text(Command::project) << std::flush;
    return EXIT_DONE;
  }
  say(console, "tarnwick help: there is no command \"" + rest[0] +
                   "\"; the commands are translate and project.");
  return EXIT_BAD_INPUT;
}

int command_line_main(const std::vector<std::string>& args) {
  // The signal and the mutex are declared before `signals`, whose handler refers to them, so they
  // are destroyed after it.
  platform::StopSignal stop;
  std::mutex err_lock;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  Console console{std::cout, std::cerr, terminal, terminal_columns(STDERR_FILENO), &stop, {},
                  &err_lock};
  console.out_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  // From here on Ctrl+C and SIGTERM stop the command rather than end the process.
  const platform::StopOnSignals signals(
      [&] {
        // Requested before waiting for the lock, so a thread busy writing to the error stream
        // cannot delay the stop.
        stop.request();
        std::lock_guard lock(err_lock);
        std::cerr << (terminal ? "\n" : "") << "Stopping\u2026 (Ctrl+C again ends at once)\n"
                  << std::flush;
      },
      [] {
        // At once: what the run left is removed, or resumed from, by the next one.
        platform::end_child_processes();
        static constexpr char ENDED[] = "Ended at once.\n";
        // Written straight to the descriptor, without `err_lock`, which a stuck thread might hold.
        // The size less one leaves out the terminating NUL.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, ENDED, sizeof ENDED - 1);
        ::_exit(EXIT_NOT_DONE);
      });
  const int status = run_command_line(args, console);
  // Flushed while `signals` is still in place, so a second Ctrl+C can still end the process if the
  // reader of a pipe has stalled.
  std::cout.flush();
  std::cerr.flush();
  return status;
}

}  // namespace tarnwick::cli
