#include "cli/options.h"

#include <charconv>

namespace tarnwick::cli {
namespace {

// One pass over the arguments, common to both commands: the options each command knows
// (`flags` take no value, `valued` one), and its positional arguments in order.
struct Parsed {
  std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for a flag)
  std::vector<std::string> positional;
  bool help = false;
};

bool any_help(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

Result<Parsed> parse(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                     const std::vector<std::string>& valued) {
  Parsed parsed;
  if (any_help(args)) {
    parsed.help = true;
    return parsed;
  }
  const auto is = [](const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
      if (n == name) return true;
    return false;
  };
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (is(flags, name)) {
      if (eq != std::string::npos) return Failure{name + " takes no value"};
      parsed.options.emplace_back(name, "");
    } else if (is(valued, name)) {
      std::string value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Failure{name + " needs a value"};
      }
      if (value.empty()) return Failure{name + " needs a value"};
      parsed.options.emplace_back(name, value);
    } else {
      return Failure{"unknown option \"" + arg + "\""};
    }
  }
  return parsed;
}

// --local or --hosted, at most one of them.
Result<std::string> mode_of(const Parsed& parsed) {
  std::string mode;
  for (const auto& [name, value] : parsed.options) {
    if (name != "--local" && name != "--hosted") continue;
    const std::string chosen = name.substr(2);
    if (!mode.empty() && mode != chosen) return Failure{"choose one of --local and --hosted"};
    mode = chosen;
  }
  return mode.empty() ? std::string("local") : mode;
}

std::optional<std::string> last_value(const Parsed& parsed, const std::string& option) {
  std::optional<std::string> found;
  for (const auto& [name, value] : parsed.options)
    if (name == option) found = value;
  return found;
}

bool has(const Parsed& parsed, const std::string& option) {
  return last_value(parsed, option).has_value();
}

// A whole number from `low` to `high` given for `option`.
Result<int> whole_number(const std::string& option, const std::string& text, int low, int high) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high)
    return Failure{option + " takes a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not \"" + text + "\""};
  return n;
}

// The one DIR of a command that takes a folder and nothing else positional.
Result<std::string> one_dir(const Parsed& p) {
  if (p.positional.empty()) return Failure{"no DIR given: the folder of a planned run"};
  if (p.positional.size() > 1)
    return Failure{"one DIR at a time; \"" + p.positional[1] + "\" is one too many"};
  return p.positional[0];
}

// A command's one DIR, and the flags it takes.
Result<FolderArgs> folder_args(const std::vector<std::string>& args,
                               const std::vector<std::string>& flags) {
  Result<Parsed> parsed = parse(args, flags, {});
  if (!parsed) return Failure{parsed.error()};
  FolderArgs out;
  if (parsed.value().help) {
    out.help = true;
    return out;
  }
  Result<std::string> dir = one_dir(parsed.value());
  if (!dir) return Failure{dir.error()};
  out.dir = dir.value();
  out.hosted = has(parsed.value(), "--hosted");
  return out;
}

}  // namespace

Result<TranslateArgs> read_translate_args(const std::vector<std::string>& args) {
  Result<Parsed> parsed = parse(args, {"--local", "--hosted"}, {"--model"});
  if (!parsed) return Failure{parsed.error()};
  TranslateArgs out;
  const Parsed& p = parsed.value();
  if (p.help) {
    out.help = true;
    return out;
  }
  if (p.positional.empty()) return Failure{"no FILE given"};
  if (p.positional.size() > 1)
    return Failure{"one FILE at a time; \"" + p.positional[1] + "\" is one too many"};
  Result<std::string> mode = mode_of(p);
  if (!mode) return Failure{mode.error()};
  out.file = p.positional[0];
  out.mode = mode.value();
  out.model = last_value(p, "--model");
  return out;
}

Result<ProjectArgs> read_project_args(const std::vector<std::string>& args) {
  Result<Parsed> parsed =
      parse(args, {"--local", "--hosted", "--force"}, {"--out", "--jobs", "--model"});
  if (!parsed) return Failure{parsed.error()};
  ProjectArgs out;
  const Parsed& p = parsed.value();
  if (p.help) {
    out.help = true;
    return out;
  }
  if (p.positional.empty()) return Failure{"no SRC given: a folder, or a compile_commands.json"};
  if (p.positional.size() > 1)
    return Failure{"one SRC at a time; \"" + p.positional[1] + "\" is one too many"};
  const std::optional<std::string> dir = last_value(p, "--out");
  if (!dir) return Failure{"--out DIR is needed: the folder for the crate, its state and its report"};
  if (const std::optional<std::string> jobs = last_value(p, "--jobs")) {
    int n = 0;
    const auto [end, ec] = std::from_chars(jobs->data(), jobs->data() + jobs->size(), n);
    if (ec != std::errc() || end != jobs->data() + jobs->size() || n < 1 || n > MAX_JOBS)
      return Failure{"--jobs takes a whole number from 1 to " + std::to_string(MAX_JOBS) +
                     ", not \"" + *jobs + "\""};
    out.jobs = n;
  }
  Result<std::string> mode = mode_of(p);
  if (!mode) return Failure{mode.error()};
  out.source = p.positional[0];
  out.out = *dir;
  out.mode = mode.value();
  out.model = last_value(p, "--model");
  out.force = has(p, "--force");
  return out;
}

Result<ProjectArgs> read_plan_args(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--jobs" || a.starts_with("--jobs="))
      return Failure{"unknown option \"" + a + "\"; a plan translates nothing, the workers do"};
  }
  return read_project_args(args);
}

Result<WorkArgs> read_work_args(const std::vector<std::string>& args) {
  Result<Parsed> parsed = parse(args, {"--hosted"}, {"--shard", "--lease"});
  if (!parsed) return Failure{parsed.error()};
  WorkArgs out;
  const Parsed& p = parsed.value();
  if (p.help) {
    out.help = true;
    return out;
  }
  Result<std::string> dir = one_dir(p);
  if (!dir) return Failure{dir.error()};
  out.dir = dir.value();
  const std::optional<std::string> shard = last_value(p, "--shard");
  if (!shard) return Failure{"--shard I/N is needed: this worker's share of the units"};
  const size_t slash = shard->find('/');
  const std::string bad = "--shard takes I/N with 0 <= I < N, as 0/4, not \"" + *shard + "\"";
  if (slash == std::string::npos) return Failure{bad};
  Result<int> index = whole_number("--shard", shard->substr(0, slash), 0, 1000000);
  Result<int> count = whole_number("--shard", shard->substr(slash + 1), 1, 1000000);
  if (!index || !count || index.value() >= count.value()) return Failure{bad};
  out.shard = index.value();
  out.shards = count.value();
  if (const std::optional<std::string> lease = last_value(p, "--lease")) {
    Result<int> seconds = whole_number("--lease", *lease, 3, 86400);
    if (!seconds) return Failure{seconds.error()};
    out.lease = seconds.value();
  }
  out.hosted = has(p, "--hosted");
  return out;
}

Result<SlurmArgs> read_slurm_args(const std::vector<std::string>& args) {
  Result<Parsed> parsed =
      parse(args, {"--hosted", "--dry-run"}, {"--tasks", "--partition", "--time", "--lease"});
  if (!parsed) return Failure{parsed.error()};
  SlurmArgs out;
  const Parsed& p = parsed.value();
  if (p.help) {
    out.help = true;
    return out;
  }
  Result<std::string> dir = one_dir(p);
  if (!dir) return Failure{dir.error()};
  out.dir = dir.value();
  const std::optional<std::string> tasks = last_value(p, "--tasks");
  if (!tasks) return Failure{"--tasks N is needed: the number of tasks in the job array"};
  Result<int> n = whole_number("--tasks", *tasks, 1, 100000);
  if (!n) return Failure{n.error()};
  out.tasks = n.value();
  out.partition = last_value(p, "--partition").value_or("");
  out.time = last_value(p, "--time").value_or("");
  if (const std::optional<std::string> lease = last_value(p, "--lease")) {
    Result<int> seconds = whole_number("--lease", *lease, 3, 86400);
    if (!seconds) return Failure{seconds.error()};
    out.lease = seconds.value();
  }
  out.hosted = has(p, "--hosted");
  out.dry_run = has(p, "--dry-run");
  return out;
}

Result<FolderArgs> read_merge_args(const std::vector<std::string>& args) {
  return folder_args(args, {"--hosted"});
}

Result<FolderArgs> read_folder_args(const std::vector<std::string>& args) {
  return folder_args(args, {});
}

}  // namespace tarnwick::cli
