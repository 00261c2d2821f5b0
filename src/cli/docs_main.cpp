// tarnwick-docs: prints the manual page (`manual`) or the bash completion (`completion`), for
// the build to install beside the executable. Not installed itself.
#include <cstdio>
#include <string_view>

#include "cli/manual.h"

int main(int argc, char** argv) {
  const std::string_view what = argc == 2 ? argv[1] : "";
  if (what != "manual" && what != "completion") {
    std::fputs("Usage: tarnwick-docs manual|completion\n", stderr);
    return 2;
  }
  const std::string text =
      what == "manual" ? tarnwick::cli::manual_page() : tarnwick::cli::bash_completion();
  return std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
}
