#include "project/units.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "translate/model_client.h"

namespace tarnwick::project {
namespace {

// The members of `group` (ascending) in post-order of a depth-first walk of the calls between
// them, from each member not yet reached in turn: a function comes after every member it calls
// but those still on the walk's path, the calls that close its loops. Without recursion, as
// a group may be as long as the project.
std::vector<int> callees_first(const std::vector<int>& group,
                               const std::vector<std::vector<int>>& edges,
                               const std::vector<int>& group_of) {
  const int g = group_of[group.front()];
  std::vector<bool> seen(edges.size(), false);
  std::vector<int> order;
  struct Frame {
    int node;
    size_t next;
  };
  for (int root : group) {
    if (seen[root]) continue;
    seen[root] = true;
    std::vector<Frame> frames{{root, 0}};
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < edges[f.node].size()) {
        const int to = edges[f.node][f.next++];
        if (group_of[to] == g && !seen[to]) {
          seen[to] = true;
          frames.push_back({to, 0});
        }
        continue;
      }
      order.push_back(f.node);
      frames.pop_back();
    }
  }
  return order;
}

// The calls between the functions `fs`, by their positions; calls to ids they do not define
// are left out.
std::vector<std::vector<int>> call_edges(const std::vector<Function>& fs) {
  std::map<std::string, int> index;
  for (size_t i = 0; i < fs.size(); ++i) index.emplace(fs[i].id, static_cast<int>(i));
  std::vector<std::vector<int>> edges(fs.size());
  for (size_t i = 0; i < fs.size(); ++i)
    for (const std::string& callee : fs[i].callees)
      if (auto it = index.find(callee); it != index.end()) edges[i].push_back(it->second);
  return edges;
}

// The call graph condensed: its strongly connected groups, each ascending, callee-first, and
// the group of each function in `group_of`. Tarjan's algorithm, without recursion so a long
// call chain cannot exhaust the stack. It closes a group only after every group its members
// reach, so groups come callee-first.
std::vector<std::vector<int>> call_groups(const std::vector<std::vector<int>>& edges,
                                          std::vector<int>& group_of) {
  const int n = static_cast<int>(edges.size());
  std::vector<int> order(n, -1), low(n, 0), stack;
  group_of.assign(n, -1);
  std::vector<bool> on_stack(n, false);
  std::vector<std::vector<int>> groups;
  int counter = 0;
  struct Frame {
    int node;
    size_t next;
  };
  for (int root = 0; root < n; ++root) {
    if (order[root] != -1) continue;
    std::vector<Frame> frames{{root, 0}};
    order[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next < edges[f.node].size()) {
        const int to = edges[f.node][f.next++];
        if (order[to] == -1) {
          order[to] = low[to] = counter++;
          stack.push_back(to);
          on_stack[to] = true;
          frames.push_back({to, 0});
        } else if (on_stack[to]) {
          low[f.node] = std::min(low[f.node], order[to]);
        }
        continue;
      }
      const int node = f.node;
      frames.pop_back();
      if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[node]);
      if (low[node] != order[node]) continue;
      std::vector<int> group;
      for (int member = -1; member != node;) {
        member = stack.back();
        stack.pop_back();
        on_stack[member] = false;
        group_of[member] = static_cast<int>(groups.size());
        group.push_back(member);
      }
      std::sort(group.begin(), group.end());
      groups.push_back(std::move(group));
    }
  }
  return groups;
}

// Each group's members in the order they are translated, cut into units of at most
// `max_functions` functions and `max_tokens` tokens of C.
std::vector<std::vector<int>> cut_groups(const std::vector<Function>& fs,
                                         const std::vector<std::vector<int>>& groups,
                                         const std::vector<std::vector<int>>& edges,
                                         const std::vector<int>& group_of, int max_functions,
                                         size_t max_tokens) {
  std::vector<std::vector<int>> members;
  for (const std::vector<int>& group : groups) {
    std::vector<int> unit;
    size_t tokens = 0;
    for (int member : callees_first(group, edges, group_of)) {
      const size_t t = translate::estimated_tokens(fs[member].c_text);
      if (!unit.empty() &&
          (static_cast<int>(unit.size()) >= max_functions || tokens + t > max_tokens)) {
        members.push_back(std::move(unit));
        unit.clear();
        tokens = 0;
      }
      unit.push_back(member);
      tokens += t;
    }
    members.push_back(std::move(unit));
  }
  return members;
}

// The units of `members` in their order, each with its functions in the inventory's order and
// the units before it that it calls.
std::vector<Unit> ordered_units(const std::vector<Function>& fs,
                                std::vector<std::vector<int>> members,
                                const std::vector<std::vector<int>>& edges) {
  std::vector<int> unit_of(fs.size(), -1);
  for (size_t u = 0; u < members.size(); ++u)
    for (int member : members[u]) unit_of[member] = static_cast<int>(u);
  std::vector<Unit> units;
  for (size_t u = 0; u < members.size(); ++u) {
    std::sort(members[u].begin(), members[u].end());
    Unit unit;
    std::set<int> callees;
    for (int member : members[u]) {
      unit.ids.push_back(fs[member].id);
      for (int to : edges[member])
        if (unit_of[to] < static_cast<int>(u)) callees.insert(unit_of[to]);
    }
    for (const std::string& id : unit.ids) unit.name += (unit.name.empty() ? "" : " + ") + id;
    unit.file = fs[members[u].front()].origin.file.generic_string();
    unit.callees.assign(callees.begin(), callees.end());
    units.push_back(std::move(unit));
  }
  return units;
}

}  // namespace

std::vector<Unit> make_units(const Inventory& inventory, int max_functions, size_t max_tokens) {
  const std::vector<Function>& fs = inventory.functions;
  const std::vector<std::vector<int>> edges = call_edges(fs);
  std::vector<int> group_of;
  const std::vector<std::vector<int>> groups = call_groups(edges, group_of);
  return ordered_units(fs, cut_groups(fs, groups, edges, group_of, max_functions, max_tokens),
                       edges);
}

std::vector<int> reachable_units(const std::vector<Unit>& units, int unit) {
  std::set<int> seen;
  std::vector<int> todo = units[unit].callees;
  while (!todo.empty()) {
    const int u = todo.back();
    todo.pop_back();
    if (!seen.insert(u).second) continue;
    for (int c : units[u].callees) todo.push_back(c);
  }
  return {seen.begin(), seen.end()};
}

}  // namespace tarnwick::project
