/*
 * Groups the non-static functions by id, gives the members of each group of two or more an id made
 * of file and name, then redirects every callee list through a map from the old id to the new
 * ones.
 */
#include "project/same_names.h"

#include <algorithm>
#include <map>

namespace tarnwick::project {

void keep_same_named_apart(std::vector<Function>& functions) {
  std::map<std::string, std::vector<Function*>> by_id;
  for (Function& f : functions)
    if (!f.is_static) by_id[f.id].push_back(&f);
  std::map<std::string, std::vector<std::pair<std::filesystem::path, std::string>>> renamed;
  for (auto& [id, defined] : by_id) {
    if (defined.size() < 2) continue;
    for (Function* f : defined) {
      f->id = f->origin.file.generic_string() + ":" + f->name;
      renamed[id].emplace_back(f->origin.file, f->id);
    }
  }
  if (renamed.empty()) return;
  for (Function& f : functions) {
    for (std::string& callee : f.callees) {
      const auto it = renamed.find(callee);
      if (it == renamed.end()) continue;
      callee = it->second.front().second;
      for (const auto& [file, id] : it->second)
        if (file == f.origin.file) callee = id;
    }
    // "a.c:main" sorts elsewhere than "main" did, so the order is restored; unique also needs
    // equal ids side by side.
    std::sort(f.callees.begin(), f.callees.end());
    f.callees.erase(std::unique(f.callees.begin(), f.callees.end()), f.callees.end());
  }
}

}  // namespace tarnwick::project
