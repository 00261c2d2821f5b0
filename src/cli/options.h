#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "project/project.h"

// The arguments of the commands, read and checked before anything runs, and their --help. Each
// option is declared once, in options.cpp: its value and its check, the commands that take it
// and what their --help says of it.
namespace tarnwick::cli {

// The most units a project run may have in flight.
inline constexpr int MAX_JOBS = 256;

// The commands that read arguments: `tarnwick translate`, `tarnwick project` and the commands
// of a run shared by workers, `tarnwick project plan` and so on.
enum class Command { translate, project, plan, work, merge, slurm, status };

// The command as it is typed after `tarnwick`: "translate", "project plan".
std::string_view command_name(Command command);

// Every command, in the order the manual page shows them.
inline constexpr Command ALL_COMMANDS[] = {Command::translate, Command::project, Command::plan,
                                           Command::work,      Command::merge,   Command::slurm,
                                           Command::status};

// An option of a command, as its --help lists it.
struct OptionText {
  std::string name;   // "--jobs"
  std::string value;  // the value's name, "N"; empty for a flag
  std::string help;   // a line feed in it only wraps the line
};

// A command's --help in its parts: help_text() is made of them, and so is the manual page.
struct HelpParts {
  std::string usage;  // "Usage: tarnwick translate FILE ...", broken into lines as printed
  std::string intro;  // what the command does
  std::vector<OptionText> listed;  // the options its --help lists
  std::string outro;               // after them (may be empty)
};
HelpParts help_parts(Command command);

// The command's --help: its usage line, what it does, and the options it lists.
std::string help_text(Command command);

// The name of the command's one positional argument: "FILE", "SRC" or "DIR".
std::string_view positional_name(Command command);

// Every option the command takes, listed in --help or not, in the table's order, each with the
// value's name its usage line shows.
std::vector<OptionText> taken_options(Command command);

struct TranslateArgs {
  std::string file;
  std::string mode = "local";  // "local" unless --hosted
  std::optional<std::string> model;
  bool help = false;
};

struct ProjectArgs {
  std::string source;
  std::string out;
  int jobs = 0;  // 0: the number of cores
  std::string mode = "local";
  std::optional<std::string> model;
  bool force = false;
  double budget = 0;                  // US dollars; 0: none
  std::vector<std::string> left_out;  // --leave-out's files and function ids
  bool help = false;
};

// `project work DIR --shard I/N [--lease SECONDS] [--hosted]`.
struct WorkArgs {
  std::string dir;
  int shard = 0;
  int shards = 1;
  int lease = static_cast<int>(project::DEFAULT_LEASE.count());  // seconds
  bool hosted = false;  // a hosted plan may send its code out
  bool help = false;
};

// `project slurm DIR --tasks N [--partition P] [--time T] [--lease SECONDS] [--hosted]
// [--dry-run]`.
struct SlurmArgs {
  std::string dir;
  int tasks = 1;
  std::string partition;
  std::string time;
  std::optional<int> lease;
  bool hosted = false;
  bool dry_run = false;
  bool help = false;
};

// `project merge DIR [--hosted]` and `project status DIR`.
struct FolderArgs {
  std::string dir;
  bool hosted = false;  // merge only
  bool help = false;
};

// The arguments after `tarnwick translate` / `tarnwick project`. An option's value comes as the
// next argument or after "=" (--model=NAME); "--" ends the options. --help anywhere wins over
// anything wrong. Fails with one line naming what is wrong.
Result<TranslateArgs> read_translate_args(const std::vector<std::string>& args);
Result<ProjectArgs> read_project_args(const std::vector<std::string>& args);
// After `tarnwick project plan`: as `project`'s, without --jobs.
Result<ProjectArgs> read_plan_args(const std::vector<std::string>& args);
Result<WorkArgs> read_work_args(const std::vector<std::string>& args);
Result<SlurmArgs> read_slurm_args(const std::vector<std::string>& args);
Result<FolderArgs> read_merge_args(const std::vector<std::string>& args);
Result<FolderArgs> read_folder_args(const std::vector<std::string>& args);

}  // namespace tarnwick::cli
