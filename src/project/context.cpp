#include "project/context.h"

#include <functional>
#include <map>
#include <set>

#include "project/macros.h"

namespace tarnwick::project {

namespace fs = std::filesystem;

std::string rust_context(const Skeleton& skeleton, const Inventory& inventory,
                         const std::vector<std::string>& ids) {
  std::map<std::string, const Function*> functions;
  for (const Function& f : inventory.functions) functions[f.id] = &f;
  std::set<std::string> type_keys, constant_keys, global_keys, callees, own(ids.begin(), ids.end());
  // Types as the module of `file` sees them: the same file's, else a header's, else the first.
  std::map<std::string, std::vector<const TypeDecl*>> types_by_name;
  for (const TypeDecl& t : inventory.types) types_by_name[t.name].push_back(&t);
  const auto find_type = [&](const std::string& name, const fs::path& file) -> const TypeDecl* {
    const auto it = types_by_name.find(name);
    if (it == types_by_name.end()) return nullptr;
    for (const TypeDecl* t : it->second)
      if (t->origin.file == file) return t;
    for (const TypeDecl* t : it->second)
      if (t->origin.file.extension() == ".h") return t;
    return it->second.front();
  };
  std::function<void(const std::string&, const fs::path&)> add_type = [&](const std::string& name,
                                                                          const fs::path& file) {
    const TypeDecl* t = find_type(name, file);
    if (!t) return;
    if (!type_keys.insert(t->origin.file.generic_string() + ":" + t->name).second) return;
    for (const std::string& used : t->uses) add_type(used, t->origin.file);
  };
  std::map<std::string, std::vector<const Constant*>> constants_by_name;
  for (const Constant& k : inventory.constants) constants_by_name[k.name].push_back(&k);
  const auto add_functions_needs = [&](const Function& f, bool body) {
    for (const std::string& t : f.types_used) add_type(t, f.origin.file);
    if (!body) return;
    for (const std::string& c : f.constants_used) {
      const auto it = constants_by_name.find(c);
      if (it == constants_by_name.end()) continue;
      const Constant* chosen = it->second.front();
      for (const Constant* k : it->second)
        if (k->origin.file == f.origin.file) chosen = k;
      constant_keys.insert(chosen->origin.file.generic_string() + ":" + chosen->name);
    }
    for (const std::string& g : f.globals_used) global_keys.insert(g);
    for (const std::string& c : f.callees)
      if (!own.count(c)) callees.insert(c);
  };
  for (const std::string& id : ids)
    if (const auto it = functions.find(id); it != functions.end())
      add_functions_needs(*it->second, true);
  // The types in the callees' signatures too.
  for (const std::string& c : callees)
    if (const auto it = functions.find(c); it != functions.end())
      add_functions_needs(*it->second, false);
  for (const Global& g : inventory.globals)
    if (global_keys.count(g.id))
      for (const std::string& t : g.uses) add_type(t, g.origin.file);

  std::string out;
  std::string last_module;
  const auto under = [&](const std::string& module) {
    if (module != last_module) out += "// in crate::" + module + "\n";
    last_module = module;
  };
  for (const RustItem& item : skeleton.items) {
    const std::string key = item.key.substr(item.key.find(' ') + 1);
    const bool wanted = (item.kind == RustItem::Kind::type && type_keys.count(key)) ||
                        (item.kind == RustItem::Kind::constant && constant_keys.count(key)) ||
                        (item.kind == RustItem::Kind::global && global_keys.count(key));
    if (!wanted) continue;
    under(item.module);
    out += item.text + "\n";
  }
  if (!callees.empty()) {
    out += "// Functions they call, as declared (their bodies are elsewhere):\n";
    last_module.clear();
    for (const std::string& c : callees) {
      const auto it = skeleton.functions.find(c);
      if (it == skeleton.functions.end()) continue;
      under(it->second.module);
      out += it->second.signature + ";\n";
    }
    out += "\n";
  }
  if (const std::string macros = macro_definitions(inventory, ids); !macros.empty())
    out += macros + "\n";
  out += "// The signatures to keep:\n";
  last_module.clear();
  for (const std::string& id : ids) {
    const auto it = skeleton.functions.find(id);
    if (it == skeleton.functions.end()) continue;
    under(it->second.module);
    out += it->second.signature + ";\n";
  }
  return out;
}

}  // namespace tarnwick::project
