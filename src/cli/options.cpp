/*
 * Reads a command's words into a checked struct, and writes usage lines and --help from the same
 * tables, so that an option is described once. A read_*_args function calls read_as, which calls
 * read; parse there splits the words, check_value checks them, and a `fill` function copies the
 * resulting Given into the caller's struct. The tables are built at first use and never changed,
 * so pointers and views into them stay valid. Their order is behaviour: it sets the order of the
 * help and which error is told first. Errors are returned, not printed.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace tarnwick::cli {
namespace {

// A set of commands, a bit for each.
using Commands = unsigned;
// The enumerator's value is the bit's position, so sets are joined with | and tested with &.
constexpr Commands one(Command command) {
  return 1u << static_cast<unsigned>(command);
}
// Command::status has no name here because no option in the table takes it; its usage line is just
// the command and DIR.
constexpr Commands TRANSLATE = one(Command::translate);
constexpr Commands PROJECT = one(Command::project);
constexpr Commands PLAN = one(Command::plan);
constexpr Commands WORK = one(Command::work);
constexpr Commands MERGE = one(Command::merge);
constexpr Commands SLURM = one(Command::slurm);
// The commands that ask a model of their own choosing.
constexpr Commands CHOOSING = TRANSLATE | PROJECT | PLAN;

// The ranges the numbers are checked against.
constexpr int MIN_LEASE_SECONDS = 3;
// Both ends of each range are allowed, as whole_number refuses only what lies outside them.
constexpr int MAX_LEASE_SECONDS = 86400;
constexpr int MAX_TASKS = 100000;
constexpr int MAX_SHARDS = 1000000;

// A usage line is broken before an option that would take it past this column.
constexpr std::size_t USAGE_COLUMNS = 96;

// Settles two things: whether parse looks for a value at all, and which branch of check_value
// tests it. `text` has no branch there, since parse has already refused an empty value.
enum class Kind {
  flag,    // takes no value
  text,    // any value but an empty one
  number,  // a whole number from `low` to `high`
  shard,   // I/N, with 0 <= I < N
  amount,  // a sum of US dollars above 0, as 2.50
};

// An option: the value it takes and how that is checked, the commands that take it, and what
// their --help says of it.
struct Option {
  // Also the key of the maps in Given, which hold this view and not a copy, so it must point at
  // text that lives as long as the program, such as a literal. The fields' order matters too:
  // `flag` and `valued` name them in initializers that have to follow it.
  std::string_view name;
  Kind kind = Kind::flag;
  std::string_view value = {};  // the value's name in the usage line: "N"
  // The range is read for Kind::number alone; a shard and an amount have their bounds in
  // check_value.
  int low = 0;
  int high = 0;
  // One name may have several entries, as --hosted does, when its wording or rules differ by
  // command. No command may be in two of them: option_named stops at the first match, while
  // usage_line would print both.
  Commands commands = 0;
  // Shown with the next option as one choice, "[--local|--hosted]": at most one may be given.
  bool or_next = false;
  std::string needed = {};  // non-empty: every command that takes it needs it, for this reason
  // May be narrower than `commands`. `project plan` takes --out but does not list it, as its intro
  // points to the options of `tarnwick project`.
  Commands listed = 0;      // the commands whose --help lists it, with `help`
  // Lets the list use a shorter word than the usage line: --lease shows SECONDS in the usage and S
  // in the list.
  std::string_view listed_value = {};  // the value's name in that list, when not `value`
  std::string help = {};  // a line feed in it goes on at the column of the list's texts

  // The same option, needed for `why`.
  Option needed_for(std::string why) const {
    // Changes a copy and returns it, so that calls can be chained on the temporary that `valued`
    // or `flag` gives. needed_for and in_help set different fields and may come in either order.
    Option o = *this;
    o.needed = std::move(why);
    return o;
  }
  // The same option, listed in the --help of `commands` with `text`.
  Option in_help(Commands commands, std::string text, std::string_view value_shown = {}) const {
    Option o = *this;
    o.listed = commands;
    o.help = std::move(text);
    o.listed_value = value_shown;
    return o;
  }
};

Option flag(std::string_view name, Commands commands, bool or_next = false) {
  return {.name = name, .commands = commands, .or_next = or_next};
}

// The defaults describe an option with free text; `low` and `high` stay 0 there and are not looked
// at.
Option valued(std::string_view name, std::string_view value, Commands commands,
              Kind kind = Kind::text, int low = 0, int high = 0) {
  return {
      .name = name, .kind = kind, .value = value, .low = low, .high = high, .commands = commands};
}

Option number(std::string_view name, std::string_view value, int low, int high, Commands commands) {
  return valued(name, value, commands, Kind::number, low, high);
}

// Built once, and returned by reference because callers keep pointers and views into it. The
// --local entry must stay directly before the --hosted entry of the same commands: `or_next` is
// resolved as the next index, with no search by name, and so may not be set on the last entry.
const std::vector<Option>& all_options() {
  static const std::vector<Option> options = {
      valued("--out", "DIR", PROJECT | PLAN)
          .needed_for("the folder for the crate, its state and its report")
          .in_help(PROJECT,
                   "the folder for the crate, the run's state and its report (REPORT.md,\n"
                   "report.json); it may not lie inside SRC"),
      number("--jobs", "N", 1, MAX_JOBS, PROJECT)
          .in_help(PROJECT, "units in flight at once, 1 to " + std::to_string(MAX_JOBS) +
                                " (default: the number of cores)"),
      flag("--local", CHOOSING, true)
          .in_help(TRANSLATE | PROJECT,
                   "ask the local server that settings.json names (the default)"),
      flag("--hosted", CHOOSING)
          .in_help(TRANSLATE | PROJECT, "ask the hosted model, with your Anthropic key"),
      valued("--model", "NAME", CHOOSING)
          .in_help(TRANSLATE | PROJECT,
                   "ask this model rather than the one settings.json names for the mode"),
      valued("--budget", "DOLLARS", PROJECT, Kind::amount)
          .in_help(PROJECT,
                   "stop, resumable, before a request would take the run's spend past this\n"
                   "many US dollars (see tarnwick project plan for the estimate)"),
      valued("--leave-out", "LIST", PROJECT | PLAN)
          .in_help(PROJECT,
                   "files (relative to SRC) and function ids to leave out, joined by commas:\n"
                   "they keep their stubs and are never sent"),
      flag("--force", PROJECT | PLAN)
          .in_help(PROJECT, "take over a DIR that holds the run of another project"),
      valued("--shard", "I/N", WORK, Kind::shard).needed_for("this worker's share of the units"),
      number("--tasks", "N", 1, MAX_TASKS, SLURM)
          .needed_for("the number of tasks in the job array"),
      valued("--partition", "P", SLURM)
          .in_help(SLURM, "the partition to run in (default: the cluster's)"),
      valued("--time", "T", SLURM)
          .in_help(SLURM, "each task's time limit, as sbatch takes it (default: the partition's)"),
      number("--lease", "SECONDS", MIN_LEASE_SECONDS, MAX_LEASE_SECONDS, WORK | SLURM)
          .in_help(SLURM,
                   "the workers' claim lease in seconds (default " +
                       std::to_string(project::DEFAULT_LEASE.count()) + ")",
                   "S"),
      // For a worker, a merge and a submission, --hosted is the consent a hosted plan needs.
      flag("--hosted", WORK | MERGE)
          .in_help(WORK,
                   "allow a run planned with --hosted to send its code to the hosted service, "
                   "with\nyour Anthropic key; without it such a run is refused (a local plan "
                   "stays local)"),
      flag("--hosted", SLURM)
          .in_help(SLURM,
                   "needed for a run planned with --hosted: its tasks and merge are given\n"
                   "--hosted, and send the code to the hosted service"),
      flag("--dry-run", SLURM).in_help(SLURM, "print the two scripts instead of submitting them"),
  };
  return options;
}

// The --help of each command: what comes after its usage line (its intro) and after its list
// of options (its outro).
constexpr const char* TRANSLATE_INTRO =
    "Translates one C, C++, COBOL, Go or Python file into Rust, as the window does: the model's\n"
    "draft is checked with cargo check and sent back with the errors, up to 5 checks. The\n"
    "language comes from FILE's extension (.c .h .cc .cpp .cxx .hpp .cob .cbl .cpy .go .py).\n";

// The layout is read twice: --help prints it as it stands, and the manual page turns an empty line
// into a new paragraph and refills the rest, so the line breaks matter only on a terminal.
constexpr const char* TRANSLATE_OUTRO =
    "Your code goes to the hosted service only with --hosted. The settings (~/.config/tarnwick/\n"
    "settings.json), the key and the sandbox are the window's. The Rust goes to standard output;\n"
    "each step, and for C and C++ the behaviour check's findings (when the settings turn it on),\n"
    "go to standard error. No window or display is needed. Ctrl+C stops.\n"
    "\n"
    "Exit status: 0 when the Rust compiles; 1 when it does not (the last draft still goes to\n"
    "standard output, the reason to standard error) or the translation stopped; 2 on bad input:\n"
    "a missing, unreadable, empty or non-text file, an unknown option, a missing argument, or\n"
    "no key for --hosted.\n";

constexpr const char* PROJECT_INTRO =
    "Translates a whole project into one Rust crate in DIR, unit by unit: the skeleton first,\n"
    "then the function bodies, callees first, each kept only when the crate still compiles.\n"
    "SRC is a folder, or a compile_commands.json.\n";

// The command lines near the end are indented by two blanks on purpose: the manual page keeps such
// lines unfilled, and without the indent they would run together there.
constexpr const char* PROJECT_OUTRO =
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

// Backticks are printed as they are by --help and become bold in the manual page, so they have to
// be paired.
constexpr const char* PROJECT_PLAN_INTRO =
    "Reads the project, lays out the crate's skeleton (asking the model to fix a module that\n"
    "does not compile) and its units, writes the run's state into DIR, and stops: the units are\n"
    "translated by `tarnwick project work` (or `slurm`), on any machine that sees DIR and SRC at\n"
    "the same paths. The mode and the model are recorded for the workers and the merge; those of\n"
    "a hosted plan send its code to the hosted service only when given --hosted themselves.\n"
    "It prints what the run would send, before anything is sent: the files, functions and units,\n"
    "the largest units, the tokens in and out (each unit's first request as the run builds it,\n"
    "its answer as its functions' signatures and 1.2 characters of Rust per character of C, at\n"
    "3 characters a token),\n"
    "the cost at the settings' prices, and the time at 25 (local) or 60 (hosted) tokens a second.\n"
    "Options as for `tarnwick project`.\n";

// Up to the lease's default, and after it.
constexpr const char* PROJECT_WORK_INTRO =
    "Translates and checks shard I of N of the units planned in DIR (every N-th unit from the\n"
    "I-th), each written as its own file in DIR. Many workers on many machines may share DIR.\n"
    "A unit is claimed before it is worked on; a claim not renewed for SECONDS (default ";
// Follows the lease's number in the middle of a sentence, so neither half can be reworded alone.
// The intro has to explain the shard and SECONDS itself, because the list of options for this
// command holds only --hosted.
constexpr const char* PROJECT_WORK_INTRO_AFTER_LEASE =
    ") is\n"
    "taken over. A unit waits until the units it calls are finished, so its request carries their\n"
    "Rust; while its own wait, a worker takes the ready units of other shards they wait for,\n"
    "when no one holds them.\n"
    "It ends once every unit of its shard is finished. The settings, key and sandbox are the\n"
    "window's; the mode and the model are the plan's.\n";

constexpr const char* PROJECT_WORK_OUTRO =
    "Exit status: 0 when its shard is finished; 1 when it stopped or the model did not answer;\n"
    "2 on bad input, as a DIR with no plan or a link among its files, or a hosted plan without\n"
    "--hosted.\n";

// The exit status stands in the intro because nothing comes after it: merge lists no options and
// has no outro.
constexpr const char* PROJECT_MERGE_INTRO =
    "Once every unit planned in DIR is finished: puts each unit's result into the crate, in unit\n"
    "order, checks the whole crate (a unit that breaks it goes back to its stub, with the\n"
    "reason) and writes REPORT.md and report.json, as the end of `tarnwick project` does. A run\n"
    "planned with --hosted is merged only when given --hosted, as for `tarnwick project work`.\n"
    "\n"
    "Exit status: 0 when every unit compiled; 1 when some did not, or some unit is not finished\n"
    "(nothing is written then); 2 on bad input, as a hosted plan without --hosted.\n";

// --tasks is explained here and in the usage line; it has no entry in the list of options that
// follows.
constexpr const char* PROJECT_SLURM_INTRO =
    "Submits the run planned in DIR to a Slurm cluster: a job array of N tasks, task I running\n"
    "`tarnwick project work DIR --shard I/N`, and a merge job that runs after it\n"
    "(--dependency=afterok). The scripts and the tasks' logs go to DIR/.tarnwick/slurm/. The\n"
    "tasks get the environment of this command (so ANTHROPIC_API_KEY, which is never written\n"
    "into a script). Submitting again after a task died re-runs the array: its units are taken\n"
    "over, and the earlier merge job, which would never run, is cancelled (only a job of yours\n"
    "named tarnwick-merge that was submitted from DIR/.tarnwick/slurm/).\n";

constexpr const char* PROJECT_STATUS_INTRO =
    "Prints how many units of the run planned in DIR are finished (by status), being worked on\n"
    "(by host) and waiting, whichever machines are working on it, and whether it is merged.\n";

// A command: its one positional argument, and its --help around the options it lists.
struct CommandText {
  // The full name after "tarnwick", with the word "project" for its subcommands; completion finds
  // those by that prefix.
  std::string_view name;
  std::string_view positional;  // "FILE", "SRC" or "DIR"
  std::string intro;            // after the usage line and a blank line
  // Left empty, it is dropped together with the blank line before it.
  std::string outro = {};       // after the list of options and a blank line
};

// The enumerator's value is the index into this array, so there must be one row for each command,
// in the enum's order; a row out of place would give one command the name, argument and help of
// another. `lease` stands first because the rows use it. Both are static, since callers keep
// references and views into the rows.
const CommandText& command_text(Command command) {
  static const std::string lease = std::to_string(project::DEFAULT_LEASE.count());
  static const CommandText commands[] = {
      {"translate", "FILE", TRANSLATE_INTRO, TRANSLATE_OUTRO},
      {"project", "SRC", PROJECT_INTRO, PROJECT_OUTRO},
      {"project plan", "SRC", PROJECT_PLAN_INTRO},
      {"project work", "DIR", PROJECT_WORK_INTRO + lease + PROJECT_WORK_INTRO_AFTER_LEASE,
       PROJECT_WORK_OUTRO},
      {"project merge", "DIR", PROJECT_MERGE_INTRO},
      {"project slurm", "DIR", PROJECT_SLURM_INTRO},
      {"project status", "DIR", PROJECT_STATUS_INTRO},
  };
  return commands[static_cast<int>(command)];
}

// What a command's positional argument is, said when it is missing.
std::string what_is(std::string_view positional) {
  // Goes straight after "no SRC given", hence the leading colon. FILE gets nothing more, and the
  // message ends there.
  if (positional == "SRC") return ": a folder, or a compile_commands.json";
  if (positional == "DIR") return ": the folder of a planned run";
  return "";
}

bool takes(const Option& option, Command command) {
  return (option.commands & one(command)) != 0;
}

// The option `name` of `command`; null when it takes none of that name.
const Option* option_named(Command command, std::string_view name) {
  // Names must match in full, so a shortened one such as --mod is unknown. An option of another
  // command counts as unknown too.
  for (const Option& option : all_options())
    if (option.name == name && takes(option, command)) return &option;
  return nullptr;
}

// "Usage: tarnwick project work DIR --shard I/N [--lease SECONDS] [--hosted]", broken where it
// would be too long, its later lines beginning below its first argument.
std::string usage_line(Command command) {
  const CommandText& text = command_text(command);
  // Ends in a blank, which is why the indent of later lines is one shorter: each word brings its
  // own blank with it. For `translate` the head is 26 characters, so a later line gets 25 blanks
  // and one more before its word, which then stands below FILE.
  const std::string head = "Usage: tarnwick " + std::string(text.name) + " ";
  std::string usage = head + std::string(text.positional);
  std::size_t line_start = 0;
  const std::vector<Option>& options = all_options();
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Option& o = options[i];
    if (!takes(o, command)) continue;
    std::string word = std::string(o.name);
    // Steps over the next entry as well, so that the pair is printed once, as "--local|--hosted".
    if (o.or_next) word += "|" + std::string(options[++i].name);
    if (!o.value.empty()) word += " " + std::string(o.value);
    // Brackets mark what may be left out; an option with a reason in `needed` is shown bare.
    if (o.needed.empty()) word = "[" + word + "]";
    // The line so far, a blank and the word may fill the limit exactly. For `project` the first
    // line reaches 82 columns with [--model NAME]; [--budget DOLLARS] would make it 101, so it
    // starts the second line.
    if (usage.size() - line_start + 1 + word.size() > USAGE_COLUMNS) {
      // Set before the line feed is added: the + 1 steps over it to the first character of the new
      // line.
      line_start = usage.size() + 1;
      usage += "\n" + std::string(head.size() - 1, ' ');
    }
    usage += " " + word;
  }
  return usage + "\n";
}

// The options the command's --help lists.
std::vector<OptionText> listed_options(Command command) {
  std::vector<OptionText> listed;
  for (const Option& o : all_options()) {
    if ((o.listed & one(command)) == 0) continue;
    const std::string_view value = o.listed_value.empty() ? o.value : o.listed_value;
    listed.push_back({std::string(o.name), std::string(value), o.help});
  }
  return listed;
}

// The options as --help lists them, each text in one column after the longest name.
std::string option_list(const std::vector<OptionText>& listed) {
  const auto shown = [](const OptionText& o) {
    return o.name + (o.value.empty() ? "" : " " + o.value);
  };
  std::size_t width = 0;
  for (const OptionText& o : listed) width = std::max(width, shown(o).size());
  // Two blanks before the name and two after the longest one. For `project` the longest is
  // "--budget DOLLARS" with 16 characters, so texts start after 20; "--jobs N" has 8 and is
  // followed by 10 blanks.
  const std::string indent(2 + width + 2, ' ');
  std::string list;
  for (const OptionText& o : listed) {
    const std::string name = shown(o);
    list += "  " + name + std::string(width + 2 - name.size(), ' ');
    for (const char c : o.help) list += c == '\n' ? "\n" + indent : std::string(1, c);
    list += "\n";
  }
  return list;
}

// What the arguments of a command gave, checked: its one positional argument, and each option
// it was given by name, with the last value given ("" for a flag).
struct Given {
  // When this is set nothing else is filled in, so it must be looked at before the other members.
  bool help = false;
  std::string positional;
  // The keys are the names in the option table and not the words of the command line, so they
  // outlive the arguments.
  std::map<std::string_view, std::string> values;
  std::map<std::string_view, int> numbers;  // the values of the whole numbers
  // With no --shard given these say shard 0 of 1, which is all the units.
  int shard = 0;
  int shards = 1;
  // 0 means that no budget was given, since check_value refuses an amount of 0.
  double amount = 0;  // --budget's

  bool has(std::string_view name) const { return values.contains(name); }
  std::optional<std::string> value(std::string_view name) const {
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  // Empty when the option was not given; each caller then decides on the default.
  std::optional<int> number(std::string_view name) const {
    const auto it = numbers.find(name);
    return it == numbers.end() ? std::nullopt : std::optional(it->second);
  }
  // "local" unless --hosted.
  std::string mode() const { return has("--hosted") ? "hosted" : "local"; }
};

// Asked before anything is parsed, so help is shown even when other arguments are wrong or
// missing. After "--" the words are plain arguments, which lets a file be named "--help".
bool any_help(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// A whole number from `low` to `high`, as all of `text`.
std::optional<int> whole_number(std::string_view text, int low, int high) {
  // from_chars skips no blanks and takes no plus sign, and a number too big for an int comes back
  // as an error. Comparing `end` with the text's end refuses what has a tail, as "8x"; an empty
  // text fails as well.
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high)
    return std::nullopt;
  return n;
}

// Checks the value of `option`, given as `text`, into `given`.
Status check_value(const Option& option, const std::string& text, Given& given) {
  const std::string name(option.name);
  if (option.kind == Kind::number) {
    const std::optional<int> n = whole_number(text, option.low, option.high);
    if (!n)
      return Failure{name + " takes a whole number from " + std::to_string(option.low) + " to " +
                     std::to_string(option.high) + ", not \"" + text + "\""};
    given.numbers[option.name] = *n;
  } else if (option.kind == Kind::shard) {
    // With no slash, substr takes the whole text as I, and the missing N then makes the value
    // fail. "1/2/3" fails too, since its N would be "2/3".
    const std::size_t slash = text.find('/');
    const std::optional<int> index =
        whole_number(std::string_view(text).substr(0, slash), 0, MAX_SHARDS);
    const std::optional<int> count = slash == std::string::npos
                                         ? std::nullopt
                                         : whole_number(text.substr(slash + 1), 1, MAX_SHARDS);
    // Counted from 0: "0/4" to "3/4" are the four shards of 4, and "4/4" is refused.
    if (!index || !count || *index >= *count)
      return Failure{name + " takes I/N with 0 <= I < N, as 0/4, not \"" + text + "\""};
    given.shard = *index;
    given.shards = *count;
  } else if (option.kind == Kind::amount) {
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars also reads "nan" and "inf". Written as !(d > 0), the test refuses a NaN, for
    // which every comparison is false; the upper limit refuses infinity.
    if (ec != std::errc{} || end != text.data() + text.size() || !(d > 0) || d > 1e9)
      return Failure{name + " takes an amount of US dollars above 0, as 2.50, not \"" + text +
                     "\""};
    given.amount = d;
  }
  // Flags and free text arrive here untested.
  return ok_status();
}

// The options of `command` in `args`, and its positional arguments.
Status parse(Command command, const std::vector<std::string>& args, Given& given,
             std::vector<std::string>& positional) {
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty word count as positional arguments, as does whatever follows "--".
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // With no "=" the position is npos and the name is the whole word. Otherwise the cut is at the
    // first "=", so "--model=a=b" gives the value "a=b".
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const Option* option = option_named(command, name);
    if (!option) return Failure{"unknown option \"" + arg + "\""};
    std::string value;
    // Flags are handled first so that they never take the next word: in "--force src", "src" stays
    // positional.
    if (option->kind == Kind::flag) {
      if (eq != std::string::npos) return Failure{name + " takes no value"};
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // Takes the next word whatever it begins with, and steps over it. "--jobs -3" therefore
      // reaches the range check and is told the range, instead of failing as an unknown option.
      value = args[++i];
    }
    // Covers both "--jobs=" and a "--jobs" that ends the line. Later code can thus take an empty
    // string to mean that the option was not given.
    if (option->kind != Kind::flag && value.empty()) return Failure{name + " needs a value"};
    // A repeated option replaces the earlier value, and only the last one is range checked:
    // "--jobs 2 --jobs 4" means 4.
    given.values[option->name] = value;
  }
  return ok_status();
}

// The arguments of `command`, read and checked: its one positional argument, then each option
// in the table's order (whether it is needed, its value, its choice with the next).
Result<Given> read(Command command, const std::vector<std::string>& args) {
  // The order here decides which of several mistakes is told: an unknown option or missing value
  // first, then the positional argument, then the table's checks.
  Given given;
  if (any_help(args)) {
    given.help = true;
    return given;
  }
  std::vector<std::string> positional;
  if (Status parsed = parse(command, args, given, positional); !parsed)
    return Failure{parsed.error()};
  const CommandText& text = command_text(command);
  const std::string argument(text.positional);
  if (positional.empty()) return Failure{"no " + argument + " given" + what_is(argument)};
  if (positional.size() > 1)
    return Failure{"one " + argument + " at a time; \"" + positional[1] + "\" is one too many"};
  given.positional = positional[0];
  const std::vector<Option>& options = all_options();
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Option& o = options[i];
    if (!takes(o, command)) continue;
    // --local and --hosted are separate entries in the map, so giving both is refused whatever
    // their order; the later one does not win.
    if (o.or_next && given.has(o.name) && given.has(options[i + 1].name))
      return Failure{"choose one of " + std::string(o.name) + " and " +
                     std::string(options[i + 1].name)};
    const std::optional<std::string> value = given.value(o.name);
    // The reason in `needed` ends the message, as in "--tasks N is needed: the number of tasks in
    // the job array".
    if (!value && !o.needed.empty())
      return Failure{std::string(o.name) + " " + std::string(o.value) + " is needed: " + o.needed};
    if (value)
      if (Status checked = check_value(o, *value, given); !checked) return Failure{checked.error()};
  }
  return given;
}

// The arguments of `command` as `Args`, filled in by `fill` unless they ask for --help.
template <class Args, class Fill>
Result<Args> read_as(Command command, const std::vector<std::string>& args, const Fill& fill) {
  // `fill` runs only on arguments that passed every check and do not ask for help. That is what
  // lets the fill functions dereference needed options without a test. When help is asked for, the
  // other members of `out` keep their defaults.
  const Result<Given> given = read(command, args);
  if (!given) return Failure{given.error()};
  Args out;
  out.help = given.value().help;
  if (!out.help) fill(given.value(), out);
  return out;
}

// Shared by `project` and `project plan`. The options a plan does not take, --jobs and --budget,
// are simply absent from its Given and come out as 0.
void fill_project(const Given& g, ProjectArgs& out) {
  out.source = g.positional;
  // Holds a value here: the table marks --out as needed for both commands, and read has refused
  // arguments without it.
  out.out = *g.value("--out");
  // 0 stands for "not given"; it cannot be typed, as the range starts at 1.
  out.jobs = g.number("--jobs").value_or(0);
  out.mode = g.mode();
  out.model = g.value("--model");
  out.force = g.has("--force");
  out.budget = g.amount;
  if (const std::optional<std::string> list = g.value("--leave-out"))
    for (std::size_t at = 0; at <= list->size();) {
      // `at` is the start of the next item. "a,,b" gives "a" and "b": the empty item between the
      // commas is skipped, and the last one ends at the text's end. Moving to comma + 1 takes `at`
      // past the size and ends the loop. Blanks around an item are kept.
      std::size_t comma = list->find(',', at);
      if (comma == std::string::npos) comma = list->size();
      if (comma > at) out.left_out.push_back(list->substr(at, comma - at));
      at = comma + 1;
    }
}

// Used for merge and status. As status takes no --hosted, the word is refused as unknown there and
// `hosted` stays false.
void fill_folder(const Given& g, FolderArgs& out) {
  out.dir = g.positional;
  out.hosted = g.has("--hosted");
}

}  // namespace

std::string_view command_name(Command command) {
  return command_text(command).name;
}

// Both --help and the manual page are put together from these parts, so a change here shows in
// both.
HelpParts help_parts(Command command) {
  const CommandText& text = command_text(command);
  return {usage_line(command), text.intro, listed_options(command), text.outro};
}

// A blank line comes only with a part that exists, so a command without options and outro ends
// with its intro.
std::string help_text(Command command) {
  const HelpParts parts = help_parts(command);
  return parts.usage + "\n" + parts.intro +
         (parts.listed.empty() ? "" : "\n" + option_list(parts.listed)) +
         (parts.outro.empty() ? "" : "\n" + parts.outro);
}

std::string_view positional_name(Command command) {
  return command_text(command).positional;
}

// Unlike listed_options this gives what the command accepts, whether or not its --help lists it,
// so that completion can offer --out for `project plan`. The value's name is the usage line's,
// which completion compares with "DIR".
std::vector<OptionText> taken_options(Command command) {
  std::vector<OptionText> taken;
  for (const Option& o : all_options())
    if (takes(o, command)) taken.push_back({std::string(o.name), std::string(o.value), o.help});
  return taken;
}

Result<TranslateArgs> read_translate_args(const std::vector<std::string>& args) {
  return read_as<TranslateArgs>(Command::translate, args, [](const Given& g, TranslateArgs& out) {
    out.file = g.positional;
    out.mode = g.mode();
    out.model = g.value("--model");
  });
}

Result<ProjectArgs> read_project_args(const std::vector<std::string>& args) {
  return read_as<ProjectArgs>(Command::project, args, fill_project);
}

// The table does not give --jobs to a plan, so parse would refuse it anyway; looking here first
// adds the reason to the message. It also runs before help is looked for, so "--jobs 4 --help" is
// answered with this error. A word after "--" is left alone.
Result<ProjectArgs> read_plan_args(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--jobs" || a.starts_with("--jobs="))
      return Failure{"unknown option \"" + a + "\"; a plan translates nothing, the workers do"};
  }
  return read_as<ProjectArgs>(Command::plan, args, fill_project);
}

Result<WorkArgs> read_work_args(const std::vector<std::string>& args) {
  return read_as<WorkArgs>(Command::work, args, [](const Given& g, WorkArgs& out) {
    out.dir = g.positional;
    out.shard = g.shard;
    out.shards = g.shards;
    // Without --lease the default that WorkArgs itself holds is kept.
    out.lease = g.number("--lease").value_or(out.lease);
    out.hosted = g.has("--hosted");
  });
}

Result<SlurmArgs> read_slurm_args(const std::vector<std::string>& args) {
  return read_as<SlurmArgs>(Command::slurm, args, [](const Given& g, SlurmArgs& out) {
    out.dir = g.positional;
    // Needed by the table, so it is present once read has succeeded.
    out.tasks = *g.number("--tasks");
    // "" means that none was given, as parse lets no empty value through.
    out.partition = g.value("--partition").value_or("");
    out.time = g.value("--time").value_or("");
    // Stays optional, so the caller can tell a lease that was typed from one that was left out.
    out.lease = g.number("--lease");
    out.hosted = g.has("--hosted");
    out.dry_run = g.has("--dry-run");
  });
}

Result<FolderArgs> read_merge_args(const std::vector<std::string>& args) {
  return read_as<FolderArgs>(Command::merge, args, fill_folder);
}

// Answers for Command::status, with the same struct as merge.
Result<FolderArgs> read_folder_args(const std::vector<std::string>& args) {
  return read_as<FolderArgs>(Command::status, args, fill_folder);
}

}  // namespace tarnwick::cli
