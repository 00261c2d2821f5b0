// The size of the requests a project's run would send: the characters of C and of context
// (the declarations the request carries) per unit, median and largest, with every strongly
// connected group as one unit (as before units had a size limit) and with the units the run
// makes now. Reads a real project, such as a library that an npm package vendors:
//   request_size_bench SRC [--show]     (--show: the context of the median unit, as sent)

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "project/context.h"
#include "project/inventory.h"
#include "project/skeleton.h"
#include "project/sources.h"
#include "project/unit_request.h"
#include "project/units.h"

namespace {

using namespace tarnwick;

struct Sizes {
  std::vector<std::size_t> c, context;
};

// `fit`: each context within the budget of a model of the plan's limits, as a run sends it
// (its callees' Rust, unknown before the run, left out of the budget).
Sizes measure(const project::RunPlan& plan, const std::vector<project::Unit>& units, bool fit) {
  const project::Inventory& inv = plan.inventory;
  const project::Skeleton& skeleton = plan.skeleton;
  std::map<std::string, const project::Function*> by_id;
  for (const project::Function& f : inv.functions) by_id[f.id] = &f;
  Sizes s;
  for (const project::Unit& u : units) {
    std::size_t c = 0;
    for (const std::string& id : u.ids) c += by_id.at(id)->c_text.size() + 1;
    s.c.push_back(c);
    std::string context = project::rust_context(skeleton, inv, plan.index, u.ids);
    if (fit)
      context = project::fit_context(
          context, project::type_uses(plan.inventory, plan.index, u.ids),
          project::context_budget(plan, u.ids, project::signatures_of(plan, u.ids).size()));
    s.context.push_back(context.size());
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
  project::RunPlan plan;
  plan.inventory = project::read_inventory(sources.value());
  plan.skeleton = project::make_skeleton(plan.inventory);
  plan.index = project::index_of(plan.inventory, plan.skeleton);
  const project::Inventory& inv = plan.inventory;
  const project::Skeleton& skeleton = plan.skeleton;
  std::printf("%zu functions\n", inv.functions.size());
  const struct {
    const char* name;
    std::vector<project::Unit> units;
    std::optional<settings::ModelLimits> fit;
  } ways[] = {{"each group one unit", project::make_units(inv, INT_MAX, SIZE_MAX), {}},
              {"units with a size limit", project::make_units(inv), {}},
              {"the same, contexts fitted to a model of 32,768 tokens", project::make_units(inv),
               settings::UNKNOWN_LIMITS},
              {"the same, contexts fitted to a model of 8,192 tokens", project::make_units(inv),
               settings::ModelLimits{8192, 4096}}};
  for (const auto& way : ways) {
    std::size_t largest = 0;
    for (const project::Unit& u : way.units) largest = std::max(largest, u.ids.size());
    std::printf("%s: %zu units, the largest of %zu functions\n", way.name, way.units.size(),
                largest);
    if (way.fit) plan.limits = *way.fit;
    const Sizes s = measure(plan, way.units, way.fit.has_value());
    print("C", s.c);
    print("context", s.context);
    if (argc > 2 && std::string(argv[2]) == "--show") {
      std::vector<std::size_t> order(way.units.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&](std::size_t a, std::size_t b) { return s.context[a] < s.context[b]; });
      const project::Unit& median = way.units[order[order.size() / 2]];
      std::printf("the median unit, %s:\n%s\n", median.name.c_str(),
                  project::rust_context(skeleton, inv, median.ids).c_str());
      break;
    }
  }
  return 0;
}
