// The inventory of a generated project: 10,000 functions in 100 files sharing one header that
// declares them all, each function calling one in another file. Reads it with as many files at
// a time as there are cores, then one at a time, and lays out the crate's skeleton. Goal: the
// inventory in at most 15 s. With TARNWICK_BENCH_PROJECT naming real C projects' folders,
// separated by `:` (untarred npm packages that vendor a C library: lz4, cmark-gfm, sqlite3,
// node-expat), it reads each too and prints, per folder, the skeleton's time beside the
// inventory's, each the median of five (goal: under 10%), and the share of pointer parameters
// left raw (goal: at most 5%), then the share over them all; with TARNWICK_BENCH_RAW set, every
// raw one's line too.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ranges>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "project/inventory.h"
#include "project/pointer_roles.h"
#include "project/skeleton.h"
#include "support/files.h"

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

constexpr int FILES = 100;
constexpr int PER_FILE = 100;

std::string name(int file, int fn) {
  return "f" + std::to_string(file) + "_" + std::to_string(fn);
}

void generate(const fs::path& root) {
  std::string header =
      "#ifndef COMMON_H\n#define COMMON_H\n#include <stddef.h>\n#define SCALE 3\n"
      "#define LIMIT (SCALE * 1000)\n"
      "struct item { int id; double weight; unsigned char tag[8]; };\n"
      "typedef struct item item_t;\nextern int counter;\n";
  for (int f = 0; f < FILES; ++f)
    for (int g = 0; g < PER_FILE; ++g) header += "int " + name(f, g) + "(int x, item_t *it);\n";
  testing::write_file(root / "common.h", header + "#endif\n");
  for (int f = 0; f < FILES; ++f) {
    std::string c = "#include \"common.h\"\n";
    if (f == 0) c += "int counter = 0;\n";
    c += "static int local(int x) { return x % LIMIT; }\n";
    for (int g = 0; g < PER_FILE; ++g) {
      const int other = (f * 7 + g + 1) % FILES;
      c += "/* Step " + std::to_string(g) + " of file " + std::to_string(f) + ". */\n";
      c += "int " + name(f, g) + "(int x, item_t *it) {\n  if (x <= 0) return local(it->id);\n";
      c += "  it->weight += SCALE;\n  counter++;\n";
      c += "  return " + name(other, (g * 3) % PER_FILE) + "(x - 1, it) + SCALE;\n}\n";
    }
    testing::write_file(root / ("file" + std::to_string(f) + ".c"), c);
  }
}

double percent(size_t part, size_t whole) {
  return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time this process and its ended children have taken.
double processor_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Times of a real project's reading and skeleton, each taken this many times: a few tens of
// milliseconds once, their median is what the machine's other work disturbs least.
constexpr int REAL_ROUNDS = 5;

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The real project's inventory and skeleton, timed, and its raw pointers, which add to `share`.
int real_project(const fs::path& folder, std::pair<size_t, size_t>& share) {
  Result<project::ProjectSources> sources = project::find_sources(folder);
  if (!sources) {
    std::fprintf(stderr, "%s\n", sources.error().c_str());
    return 1;
  }
  std::vector<double> reads, skeletons;
  project::Inventory inventory;
  project::Skeleton skeleton;
  for (int round = 0; round < REAL_ROUNDS; ++round) {
    const auto start = std::chrono::steady_clock::now();
    inventory = project::read_inventory(sources.value());
    reads.push_back(seconds_since(start));
    // The units are cut apart from the skeleton, as a run cuts them once for both.
    const std::vector<project::Unit> units = project::make_units(inventory);
    const auto laid = std::chrono::steady_clock::now();
    skeleton = project::make_skeleton(inventory, units);
    skeletons.push_back(seconds_since(laid));
  }
  const double read = median(reads), skeleton_time = median(skeletons);
  const auto [raw, pointers] = project::raw_pointer_share(skeleton, inventory);
  share.first += raw;
  share.second += pointers;
  std::printf(
      "%s: %zu functions; inventory %.2f s, skeleton %.3f s (%.1f%% of it, goal: under "
      "10%%); %zu of %zu pointer parameters raw (%.1f%%, goal: at most 5%%)\n",
      folder.c_str(), inventory.functions.size(), read, skeleton_time,
      100 * skeleton_time / read, raw, pointers, percent(raw, pointers));
  // Why they stay raw, the commonest first: each reason up to the first name it quotes.
  std::map<std::string, int> why;
  for (const project::RustModule& m : skeleton.modules)
    for (const std::string& id : m.functions)
      for (const std::string& line : skeleton.functions.at(id).raw_pointers) {
        size_t from = line.find(": ") + 2;
        if (line[from] == '`') from = line.find('`', from + 1) + 1;  // a callback's name
        ++why[line.substr(from, line.find('`', from) - from)];
      }
  std::vector<std::pair<int, std::string>> counted;
  for (const auto& [reason, n] : why) counted.push_back({n, reason});
  std::sort(counted.rbegin(), counted.rend());
  for (size_t i = 0; i < counted.size() && i < 6; ++i)
    std::printf("  %d raw: %s...\n", counted[i].first, counted[i].second.c_str());
  if (std::getenv("TARNWICK_BENCH_RAW"))
    for (const std::string& line : project::raw_pointer_lines(skeleton, inventory))
      std::printf("    %s\n", line.c_str());
  return 0;
}

}  // namespace

int main() {
  if (const char* real = std::getenv("TARNWICK_BENCH_PROJECT")) {
    std::pair<size_t, size_t> share;
    size_t folders = 0;
    for (const auto part : std::views::split(std::string_view(real), ':')) {
      const std::string folder(part.begin(), part.end());
      if (folder.empty()) continue;
      if (int failed = real_project(folder, share)) return failed;
      ++folders;
    }
    if (folders > 1)
      std::printf("all %zu: %zu of %zu pointer parameters raw (%.1f%%, goal: at most 5%%)\n",
                  folders, share.first, share.second, percent(share.first, share.second));
  }
  testing::TempDir tmp;
  generate(tmp.path());
  Result<project::ProjectSources> sources = project::find_sources(tmp.path());
  if (!sources) {
    std::fprintf(stderr, "%s\n", sources.error().c_str());
    return 1;
  }
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (const int jobs : {cores, 1}) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = processor_seconds();
    const project::Inventory inventory = project::read_inventory(sources.value(), jobs);
    const double took = seconds_since(start);
    // The processor time of every thread and of the processes that read the files: what the
    // reading costs on a machine shared with others.
    const double cpu = processor_seconds() - cpu_start;
    size_t failed = 0;
    for (const auto& f : inventory.files) failed += !f.error.empty();
    std::printf(
        "inventory, %d at a time: %zu files, %zu functions, %zu failed, %.2f s, "
        "%.1f files/s, %.2f s of processor time (goal: at most 15 s)\n",
        jobs, inventory.files.size(), inventory.functions.size(), failed, took,
        static_cast<double>(inventory.files.size()) / took, cpu);
    if (jobs == cores) {
      const auto laid = std::chrono::steady_clock::now();
      const project::Skeleton skeleton = project::make_skeleton(inventory);
      const auto files = project::crate_sources(skeleton, {});
      std::printf("skeleton: %zu modules, %zu functions, %.2f s\n", skeleton.modules.size(),
                  skeleton.functions.size(), seconds_since(laid));
    }
  }
  return 0;
}
