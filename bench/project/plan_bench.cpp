// Times the plan's estimate of the synthetic project (bench/project) of 10,000 functions: the
// project read and laid out, then the same with every unit's first request built and counted
// as `tarnwick project plan` and the window's preview reckon them (goal: the estimate grows
// with the project, not with its square). Prints its figures.
//   project_plan_bench [FUNCTIONS]

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "project/project.h"
#include "support/files.h"
#include "synthetic_project.h"

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  const int functions = argc > 1 ? std::atoi(argv[1]) : 10000;
  testing::TempDir tmp;
  project::RunOptions o;
  o.source = tmp / "bench_project";
  bench::write_synthetic_project(o.source, functions);
  for (const bool reckon : {false, true}) {
    const auto start = Clock::now();
    const Result<project::ProjectPreview> p = project::preview_project(o, reckon);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (!p) {
      std::fprintf(stderr, "%s\n", p.error().c_str());
      return 1;
    }
    std::printf("%s: %zu functions, %zu units in %.2f s", reckon ? "with the estimate" : "laid out",
                p.value().functions.size(), p.value().units.size(), took);
    if (reckon)
      std::printf(" (%llu tokens in)",
                  static_cast<unsigned long long>(p.value().estimate.tokens_in));
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}
