#include "project/units.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace tarnwick::project {

std::vector<Unit> make_units(const Inventory& inventory) {
  const std::vector<Function>& fs = inventory.functions;
  std::map<std::string, int> index;
  for (size_t i = 0; i < fs.size(); ++i) index.emplace(fs[i].id, static_cast<int>(i));

  // Tarjan's algorithm, without recursion so a long call chain cannot exhaust the stack. It
  // closes a group only after every group its members reach, so groups come callee-first.
  const int n = static_cast<int>(fs.size());
  std::vector<std::vector<int>> edges(n);
  for (int i = 0; i < n; ++i)
    for (const std::string& callee : fs[i].callees)
      if (auto it = index.find(callee); it != index.end()) edges[i].push_back(it->second);

  std::vector<int> order(n, -1), low(n, 0), group_of(n, -1), stack;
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

  std::vector<Unit> units;
  for (size_t g = 0; g < groups.size(); ++g) {
    Unit u;
    std::set<int> callees;
    for (int member : groups[g]) {
      u.ids.push_back(fs[member].id);
      for (int to : edges[member])
        if (group_of[to] != static_cast<int>(g)) callees.insert(group_of[to]);
    }
    for (const std::string& id : u.ids) u.name += (u.name.empty() ? "" : " + ") + id;
    u.file = fs[groups[g].front()].origin.file.generic_string();
    u.callees.assign(callees.begin(), callees.end());
    units.push_back(std::move(u));
  }
  return units;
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
