#include "cli/cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/startup.h"
#include "base/text.h"
#include "cli/commands.h"
#include "keystore/keystore.h"
#include "platform/interrupts.h"
#include "platform/process.h"

namespace tarnwick::cli {

const char* const TRANSLATE_HELP =
    "Usage: tarnwick translate FILE [--local|--hosted] [--model NAME]\n"
    "\n"
    "Translates one C, C++, COBOL, Go or Python file into Rust, as the window does: the model's\n"
    "draft is checked with cargo check and sent back with the errors, up to 5 checks. The\n"
    "language comes from FILE's extension (.c .h .cc .cpp .cxx .hpp .cob .cbl .cpy .go .py).\n"
    "\n"
    "  --local       ask the local server that settings.json names (the default)\n"
    "  --hosted      ask the hosted model, with your Anthropic key\n"
    "  --model NAME  ask this model rather than the one settings.json names for the mode\n"
    "\n"
    "Your code goes to the hosted service only with --hosted. The settings (~/.config/tarnwick/\n"
    "settings.json), the key and the sandbox are the window's. The Rust goes to standard output;\n"
    "each step, and for C and C++ the behaviour check's findings (when the settings turn it on),\n"
    "go to standard error. No window or display is needed. Ctrl+C stops.\n"
    "\n"
    "Exit status: 0 when the Rust compiles; 1 when it does not (the last draft still goes to\n"
    "standard output, the reason to standard error) or the translation stopped; 2 on bad input:\n"
    "a missing, unreadable, empty or non-text file, an unknown option, a missing argument, or\n"
    "no key for --hosted.\n";

const char* const PROJECT_HELP =
    "Usage: tarnwick project SRC --out DIR [--jobs N] [--local|--hosted] [--model NAME] [--force]\n"
    "\n"
    "Translates a whole project into one Rust crate in DIR, unit by unit: the skeleton first,\n"
    "then the function bodies, callees first, each kept only when the crate still compiles.\n"
    "SRC is a folder, or a compile_commands.json.\n"
    "\n"
    "  --out DIR     the folder for the crate, the run's state and its report (REPORT.md,\n"
    "                report.json); it may not lie inside SRC\n"
    "  --jobs N      units in flight at once, 1 to 256 (default: the number of cores)\n"
    "  --local       ask the local server that settings.json names (the default)\n"
    "  --hosted      ask the hosted model, with your Anthropic key\n"
    "  --model NAME  ask this model rather than the one settings.json names for the mode\n"
    "  --force       take over a DIR that holds the run of another project\n"
    "\n"
    "DIR keeps the run's state: the same command again resumes where a run stopped, and sends\n"
    "no finished unit again. Progress goes to standard error: a bar on a terminal, else a line\n"
    "per finished unit. No window or display is needed. Ctrl+C stops cleanly; a second Ctrl+C\n"
    "ends at once.\n"
    "\n"
    "Exit status: 0 when every unit compiled; 1 when some did not or the run stopped; 2 on bad\n"
    "input: a missing --out, a bad --jobs, an unknown option, no key for --hosted, a SRC with no\n"
    "sources, a DIR inside SRC or one that holds another project's run, or a DIR where a link,\n"
    "FIFO, socket or device stands among Tarnwick's files (it reads and writes only plain files\n"
    "and folders there, and follows no link).\n"
    "\n"
    "A run can also be spread over many machines that share DIR (see tarnwick project COMMAND\n"
    "--help):\n"
    "  tarnwick project plan SRC --out DIR     the inventory and the skeleton, then stop\n"
    "  tarnwick project work DIR --shard I/N   translate shard I of N of the units\n"
    "  tarnwick project merge DIR              the units into the crate, checked; the report\n"
    "  tarnwick project slurm DIR --tasks N    a Slurm job array of N workers, then the merge\n"
    "  tarnwick project status DIR             the counts, whichever machines are working\n"
    "A run planned with --hosted sends its code out only where work, merge and slurm are given\n"
    "--hosted too.\n";

const char* const PROJECT_PLAN_HELP =
    "Usage: tarnwick project plan SRC --out DIR [--local|--hosted] [--model NAME] [--force]\n"
    "\n"
    "Reads the project, lays out the crate's skeleton (asking the model to fix a module that\n"
    "does not compile) and its units, writes the run's state into DIR, and stops: the units are\n"
    "translated by `tarnwick project work` (or `slurm`), on any machine that sees DIR and SRC at\n"
    "the same paths. The mode and the model are recorded for the workers and the merge; those of\n"
    "a hosted plan send its code to the hosted service only when given --hosted themselves.\n"
    "Options as for `tarnwick project`.\n";

const char* const PROJECT_WORK_HELP =
    "Usage: tarnwick project work DIR --shard I/N [--lease SECONDS] [--hosted]\n"
    "\n"
    "Translates and checks shard I of N of the units planned in DIR (every N-th unit from the\n"
    "I-th), each written as its own file in DIR. Many workers on many machines may share DIR.\n"
    "A unit is claimed before it is worked on; a claim not renewed for SECONDS (default 120) is\n"
    "taken over. A unit waits until the units it calls are finished, so its request carries their\n"
    "Rust; while its own wait, a worker takes the ready units of other shards they wait for,\n"
    "when no one holds them.\n"
    "It ends once every unit of its shard is finished. The settings, key and sandbox are the\n"
    "window's; the mode and the model are the plan's.\n"
    "\n"
    "  --hosted  allow a run planned with --hosted to send its code to the hosted service, with\n"
    "            your Anthropic key; without it such a run is refused (a local plan stays local)\n"
    "\n"
    "Exit status: 0 when its shard is finished; 1 when it stopped or the model did not answer;\n"
    "2 on bad input, as a DIR with no plan or a link among its files, or a hosted plan without\n"
    "--hosted.\n";

const char* const PROJECT_MERGE_HELP =
    "Usage: tarnwick project merge DIR [--hosted]\n"
    "\n"
    "Once every unit planned in DIR is finished: puts each unit's result into the crate, in unit\n"
    "order, checks the whole crate (a unit that breaks it goes back to its stub, with the\n"
    "reason) and writes REPORT.md and report.json, as the end of `tarnwick project` does. A run\n"
    "planned with --hosted is merged only when given --hosted, as for `tarnwick project work`.\n"
    "\n"
    "Exit status: 0 when every unit compiled; 1 when some did not, or some unit is not finished\n"
    "(nothing is written then); 2 on bad input, as a hosted plan without --hosted.\n";

const char* const PROJECT_SLURM_HELP =
    "Usage: tarnwick project slurm DIR --tasks N [--partition P] [--time T] [--lease SECONDS]\n"
    "                              [--hosted] [--dry-run]\n"
    "\n"
    "Submits the run planned in DIR to a Slurm cluster: a job array of N tasks, task I running\n"
    "`tarnwick project work DIR --shard I/N`, and a merge job that runs after it\n"
    "(--dependency=afterok). The scripts and the tasks' logs go to DIR/.tarnwick/slurm/. The\n"
    "tasks get the environment of this command (so ANTHROPIC_API_KEY, which is never written\n"
    "into a script). Submitting again after a task died re-runs the array: its units are taken\n"
    "over, and the earlier merge job, which would never run, is cancelled (only a job of yours\n"
    "named tarnwick-merge that was submitted from DIR/.tarnwick/slurm/).\n"
    "\n"
    "  --partition P  the partition to run in (default: the cluster's)\n"
    "  --time T       each task's time limit, as sbatch takes it (default: the partition's)\n"
    "  --lease S      the workers' claim lease in seconds (default 120)\n"
    "  --hosted       needed for a run planned with --hosted: its tasks and merge are given\n"
    "                 --hosted, and send the code to the hosted service\n"
    "  --dry-run      print the two scripts instead of submitting them\n";

const char* const PROJECT_STATUS_HELP =
    "Usage: tarnwick project status DIR\n"
    "\n"
    "Prints how many units of the run planned in DIR are finished (by status), being worked on\n"
    "(by host) and waiting, whichever machines are working on it, and whether it is merged.\n";

namespace {

// The width of the terminal on `fd`: what the terminal says, else COLUMNS, else 80.
int terminal_columns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 0) return n;
  }
  return 80;
}

}  // namespace

void say(Console& console, const std::string& text, bool lines) {
  const std::string shown = escape_controls(text, lines);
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

bool take_hosted_key(Console& console, translate::TranslateConfig& config) {
  std::optional<std::string> key = keystore::lookup_key();
  if (!key) {
    say(console,
        "No Anthropic key for --hosted: set ANTHROPIC_API_KEY, or save the key in the window's "
        "\u2699 panel, or leave out --hosted to ask the local server.");
    return false;
  }
  config.lookup_key = [key = std::move(*key)] { return std::optional<std::string>(key); };
  return true;
}

bool is_command(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "translate" || args[0] == "project" || args[0] == "help");
}

int run_command_line(const std::vector<std::string>& args, Console& console) {
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "translate") return translate_file(rest, console);
  if (args[0] == "project") return translate_project(rest, console);
  // help [COMMAND]
  if (rest.empty()) {
    console.out << START_HELP << std::flush;
    return EXIT_DONE;
  }
  if (rest.size() == 1 && rest[0] == "translate") {
    console.out << TRANSLATE_HELP << std::flush;
    return EXIT_DONE;
  }
  if (rest.size() == 1 && rest[0] == "project") {
    console.out << PROJECT_HELP << std::flush;
    return EXIT_DONE;
  }
  say(console, "tarnwick help: there is no command \"" + rest[0] +
                   "\"; the commands are translate and project.");
  return EXIT_BAD_INPUT;
}

int command_line_main(const std::vector<std::string>& args) {
  platform::StopSignal stop;
  std::mutex err_lock;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  Console console{std::cout, std::cerr, terminal, terminal_columns(STDERR_FILENO), &stop, {},
                  &err_lock};
  console.out_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  // From here on Ctrl+C and SIGTERM stop the command rather than end the process.
  const platform::StopOnSignals signals(
      [&] {
        stop.request();
        std::lock_guard lock(err_lock);
        std::cerr << (terminal ? "\n" : "") << "Stopping\u2026 (Ctrl+C again ends at once)\n"
                  << std::flush;
      },
      [] {
        // At once: what the run left is removed, or resumed from, by the next one.
        platform::end_child_processes();
        static constexpr char ENDED[] = "Ended at once.\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, ENDED, sizeof ENDED - 1);
        ::_exit(EXIT_NOT_DONE);
      });
  const int status = run_command_line(args, console);
  std::cout.flush();
  std::cerr.flush();
  return status;
}

}  // namespace tarnwick::cli
