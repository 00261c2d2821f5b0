// A project run in a process of its own, for the tests that kill it with SIGKILL:
//   project_run_child SOURCE OUT MODEL_URL JOBS SCRATCH_DIR CARGO
// Local mode, the real sandbox. Exits 0 when the run ended, 1 when it failed.
#include <cstdio>
#include <string>

#include "project/project.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s SOURCE OUT MODEL_URL JOBS SCRATCH_DIR CARGO\n", argv[0]);
    return 2;
  }
  tarnwick::project::RunOptions options;
  options.source = argv[1];
  options.out = argv[2];
  options.config.local_url = argv[3];
  options.jobs = std::stoi(argv[4]);
  options.config.scratch_dir = argv[5];
  const std::string cargo = argv[6];
  options.config.find_cargo = [cargo]() -> std::optional<std::string> { return cargo; };
  const auto r = tarnwick::project::run_project(options, nullptr);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  return 0;
}
