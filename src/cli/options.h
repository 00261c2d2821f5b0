#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

// The arguments of the two commands, read and checked before anything runs.
namespace tarnwick::cli {

// The most units a project run may have in flight.
inline constexpr int MAX_JOBS = 256;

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
  bool help = false;
};

// The arguments after `tarnwick translate` / `tarnwick project`. An option's value comes as the
// next argument or after "=" (--model=NAME); "--" ends the options. --help anywhere wins over
// anything wrong. Fails with one line naming what is wrong.
Result<TranslateArgs> read_translate_args(const std::vector<std::string>& args);
Result<ProjectArgs> read_project_args(const std::vector<std::string>& args);

}  // namespace tarnwick::cli
