/*
 * Builds the completion script as one string, from the option table and the fixed text COMPLETE.
 * The order of the pieces counts: `_tarnwick_options` is defined whole, then `_tarnwick` is opened
 * and its locals are set, and COMPLETE goes on inside that still open function and closes it.
 * Names and extensions go into the shell text with no escaping, so they must hold no quotes or
 * blanks.
 */
#include <string>

#include "cli/manual.h"
#include "cli/options.h"
#include "files/source_file.h"

namespace tarnwick::cli {
namespace {

// The script's fixed part: which command the line is in, and what each kind of word completes
// to. The generated part before it sets, per command, `options`, `valued` (the options that
// take a value) and `folders` (those whose value is a folder), and the script's start sets
// `extensions` (translate's files) and `subcommands` (project's).
constexpr const char* COMPLETE = R"sh(
  local command=${words[1]}
  case $command in
    project)
      if [[ $cword -gt 2 && " $subcommands " == *" ${words[2]} "* ]]; then
        command="project ${words[2]}"
      elif [[ $cword -eq 2 && $cur != -* ]]; then
        COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
        _tarnwick_sources
        return
      fi ;;
    help)
      [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W 'translate project' -- "$cur"))
      return ;;
    translate) ;;
    *)
      [[ $cword -eq 1 ]] && COMPREPLY=($(compgen -W \
        'translate project help --rendering=software --rendering=hardware --help' -- "$cur"))
      return ;;
  esac
  local options valued folders positional
  _tarnwick_options "$command"
  if [[ " $valued " == *" $prev "* ]]; then
    [[ " $folders " == *" $prev "* ]] && _filedir -d
    return
  fi
  $split && return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    return
  fi
  case $positional in
    FILE) _filedir "@($extensions)" ;;
    SRC) _tarnwick_sources ;;
    *) _filedir -d ;;
  esac
}

# A project's SRC: a folder, or a compile_commands.json.
_tarnwick_sources() {
  _filedir -d
  local file
  while IFS= read -r file; do
    [[ -f $file ]] && COMPREPLY+=("$file")
  done < <(compgen -f -X '!*compile_commands.json' -- "$cur")
}

complete -F _tarnwick tarnwick
)sh";

// Puts no space at either end; COMPLETE adds the outer ones when it tests `" $valued "`, so that a
// name matches as a whole word.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The case of `_tarnwick_options` for `command`.
std::string options_case(Command command) {
  // The lists overlap: `--out DIR` lands in all three, `--budget DOLLARS` in the first two,
  // `--force` in `options` alone.
  std::vector<std::string> options, valued, folders;
  for (const OptionText& o : taken_options(command)) {
    options.push_back(o.name);
    if (!o.value.empty()) valued.push_back(o.name);
    if (o.value == "DIR") folders.push_back(o.name);
  }
  // The name is quoted because "project plan" holds a space and must stay one case pattern.
  return "    '" + std::string(command_name(command)) + "')\n      options='" + joined(options) +
         "' valued='" + joined(valued) + "' folders='" + joined(folders) +
         "' positional=" + std::string(positional_name(command)) + " ;;\n";
}

}  // namespace

std::string bash_completion() {
  std::string script =
      "# bash completion for tarnwick(1), made from its table of options by tarnwick-docs.\n"
      "\n"
      "# The options of a command (\"translate\", \"project plan\"), into the caller's locals.\n"
      "_tarnwick_options() {\n"
      "  case $1 in\n";
  for (const Command command : ALL_COMMANDS) script += options_case(command);
  std::string extensions;
  // Joined by bars because COMPLETE puts the list into the pattern `@(...)`, as in `@(c|h)`.
  for (const std::string_view e : files::source_extensions())
    extensions += (extensions.empty() ? "" : "|") + std::string(e);
  std::vector<std::string> subcommands;
  for (const Command command : ALL_COMMANDS) {
    const std::string_view name = command_name(command);
    // 8 is the length of "project ", so "project plan" gives "plan"; plain "project" has no space
    // after it and is passed over.
    if (name.starts_with("project ")) subcommands.emplace_back(name.substr(8));
  }
  script +=
      "  esac\n}\n\n_tarnwick() {\n  local cur prev words cword split\n"
      "  _init_completion -s || return\n"
      "  local extensions='" +
      extensions + "' subcommands='" + joined(subcommands) + "'";
  return script + COMPLETE;
}

}  // namespace tarnwick::cli
