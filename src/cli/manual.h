#pragma once

#include <string>

// The manual page and the bash completion, made at build time (tarnwick-docs) from the same
// table and texts as each command's --help, so that neither can say other than --help does.
namespace tarnwick::cli {

// tarnwick(1) in man(7) markup: the synopsis of every command, the window's --help, each
// command's --help with its options, then the exit statuses, files, environment and examples.
std::string manual_page();

// A bash completion script for bash-completion's loader: the commands, the options each takes,
// source files by extension for `translate`, folders for `project` and for options whose value
// is a DIR.
std::string bash_completion();

}  // namespace tarnwick::cli
