// The size of the requests a project's run would send: the characters of C and of context
// (the declarations the request carries) per unit, median and largest, with every strongly
// connected group as one unit (as before units had a size limit) and with the units the run
// makes now. Reads a real project, such as a library that an npm package vendors:
//   request_size_bench SRC

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "project/inventory.h"
#include "project/skeleton.h"
#include "project/sources.h"
#include "project/units.h"

namespace {

using namespace tarnwick;

struct Sizes {
  std::vector<std::size_t> c, context;
};

Sizes measure(const project::Inventory& inv, const project::Skeleton& skeleton,
              const std::vector<project::Unit>& units) {
  std::map<std::string, const project::Function*> by_id;
  for (const project::Function& f : inv.functions) by_id[f.id] = &f;
  Sizes s;
  for (const project::Unit& u : units) {
    std::size_t c = 0;
    for (const std::string& id : u.ids) c += by_id.at(id)->c_text.size() + 1;
    s.c.push_back(c);
    s.context.push_back(project::rust_context(skeleton, inv, u.ids).size());
  }
  return s;
}

void print(const char* what, std::vector<std::size_t> v) {
  std::sort(v.begin(), v.end());
  std::uint64_t total = 0;
  for (std::size_t n : v) total += n;
  std::printf("  %-8s median %8zu  largest %9zu  total %10llu characters\n", what,
              v.empty() ? 0 : v[v.size() / 2], v.empty() ? 0 : v.back(),
              static_cast<unsigned long long>(total));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: request_size_bench SRC\n");
    return 2;
  }
  const Result<project::ProjectSources> sources = project::find_sources(argv[1]);
  if (!sources) {
    std::fprintf(stderr, "%s\n", sources.error().c_str());
    return 1;
  }
  const project::Inventory inv = project::read_inventory(sources.value());
  const project::Skeleton skeleton = project::make_skeleton(inv);
  std::printf("%zu functions\n", inv.functions.size());
  const struct {
    const char* name;
    std::vector<project::Unit> units;
  } ways[] = {{"each group one unit", project::make_units(inv, INT_MAX, SIZE_MAX)},
              {"units with a size limit", project::make_units(inv)}};
  for (const auto& way : ways) {
    std::size_t largest = 0;
    for (const project::Unit& u : way.units) largest = std::max(largest, u.ids.size());
    std::printf("%s: %zu units, the largest of %zu functions\n", way.name, way.units.size(),
                largest);
    const Sizes s = measure(inv, skeleton, way.units);
    print("C", s.c);
    print("context", s.context);
  }
  return 0;
}
