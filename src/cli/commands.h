#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "translate/translate.h"

// The two commands, each with the arguments that follow its name.
namespace tarnwick::cli {

int translate_file(const std::vector<std::string>& args, Console& console);
int translate_project(const std::vector<std::string>& args, Console& console);

// Writes `text` and a line feed to the console's error stream, under its lock. Its control
// characters are shown escaped (escape_controls), as it may hold a model's, a folder's or
// another machine's words; a line feed in it too, unless `text` is meant as `lines`.
void say(Console& console, const std::string& text, bool lines = false);

// Writes `text` to the console's standard output: byte for byte to a file or a pipe, with its
// control characters but line feeds escaped to a terminal.
void show(Console& console, const std::string& text);

// The one line for bad input, "tarnwick translate: no FILE given. See "tarnwick translate
// --help".", and its exit status.
int bad_input(Console& console, const std::string& command, const std::string& why);

// The mode and model the user chose, put into `config`: `model`, when given, replaces the
// settings' model for `mode`; for "hosted" the key is looked up once, as the window does. Without
// a key, says where one can be put and answers false.
bool take_mode(Console& console, const std::string& mode, const std::optional<std::string>& model,
               translate::TranslateConfig& config);

// What a command does before it runs with the arguments it read: says what is wrong with them
// (bad_input), or shows its --help when they ask for it. Answers the exit status then; none when
// the command is to run.
template <class Args>
std::optional<int> ends_early(Console& console, Command command, const Result<Args>& read) {
  if (!read) return bad_input(console, std::string(command_name(command)), read.error());
  if (!read.value().help) return std::nullopt;
  console.out << help_text(command) << std::flush;
  return EXIT_DONE;
}

}  // namespace tarnwick::cli
