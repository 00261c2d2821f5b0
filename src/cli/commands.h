#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"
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

// For --hosted: looks the key up once, as the window does, and gives it to `config`. Without
// one, says where a key can be put and answers false.
bool take_hosted_key(Console& console, translate::TranslateConfig& config);

}  // namespace tarnwick::cli
