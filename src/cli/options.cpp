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

}  // namespace tarnwick::cli
