// The share of a real library's functions the behaviour check can call, each file read from its
// own folder with its build's arguments as the check reads an opened file: every function the
// reader defines, and those it gives no reason against and the check's grouping accepts (a Rust
// with every function, and with every field a handle holds state in, is assumed). The grouping
// is counted twice: of each file alone, as when a file is opened and checked, and of all the
// files at once, as a project run's check groups the APIs across its files (a handle one file
// makes and another uses).
// Usage: checked_share NAME FILE.c ...
// Prints each file's count, the library's share both ways, and each reason with how many
// functions it stops in the project's grouping; with SHOW set in the environment, also the line
// of each function the reader or that grouping refuses. Goal: at least 80%.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "behaviour/check.h"
#include "behaviour/grouping.h"
#include "behaviour/signatures.h"

namespace {

using namespace tarnwick;

// What the grouping of `checked` leaves callable; each refusal's reason counted in `reasons`.
size_t grouped(std::vector<behaviour::Checked> checked, std::map<std::string, int>* reasons) {
  size_t callable = checked.size();
  for (const behaviour::FunctionReport& line : behaviour::group_handles(checked)) {
    --callable;
    if (!reasons) continue;
    const std::string why = line.line.substr(line.line.find("\u2014 ") + 4);
    ++(*reasons)[why.substr(why.find(' ') + 1).substr(0, 60)];
    if (std::getenv("SHOW")) std::printf("  %s\n", line.line.c_str());
  }
  return callable;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: checked_share NAME FILE.c ...\n");
    return 2;
  }
  size_t all = 0, alone = 0;
  std::map<std::string, int> reasons;
  std::vector<behaviour::Checked> project;
  for (int k = 2; k < argc; ++k) {
    const std::filesystem::path file = argv[k];
    std::vector<std::string> args = {"-I", file.parent_path().string()};
    for (const std::string& a : behaviour::compile_args_for(file)) args.push_back(a);
    const Result<behaviour::CSource> read = behaviour::read_functions(file, args);
    if (!read) {
      std::printf("%s: not read (%s)\n", file.filename().c_str(), read.error().c_str());
      continue;
    }
    std::vector<behaviour::Checked> checked;
    for (const behaviour::CFunction& f : read.value().functions) {
      if (!f.unsupported.empty()) {
        ++reasons[f.unsupported.substr(f.unsupported.find(' ') + 1).substr(0, 60)];
        if (std::getenv("SHOW")) std::printf("  %s: %s\n", f.name.c_str(), f.unsupported.c_str());
        continue;
      }
      checked.emplace_back();
      checked.back().function = f;
      checked.back().rust_name = f.name;
      // The state a handle holds, under its C name in the Rust too, as a skeleton keeps it.
      for (behaviour::CParam& p : checked.back().function.params)
        p.type.inside_rust = p.type.inside_field;
    }
    const size_t here = grouped(checked, nullptr);
    std::printf("%s: %zu of %zu alone\n", file.filename().c_str(), here,
                read.value().functions.size());
    all += read.value().functions.size();
    alone += here;
    project.insert(project.end(), checked.begin(), checked.end());
  }
  const size_t together = grouped(project, &reasons);
  const auto share = [&](size_t n) { return all ? 100.0 * n / all : 0.0; };
  std::printf("%s, each file alone: %zu of %zu functions checked (%.0f%%)\n", argv[1], alone, all,
              share(alone));
  std::printf("%s, as one project: %zu of %zu functions checked (%.0f%%; goal: at least 80%%)\n",
              argv[1], together, all, share(together));
  for (const auto& [why, n] : reasons) std::printf("  %4d  ...%s\n", n, why.c_str());
  return 0;
}
