#include "project/context.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "project/macro_units.h"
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
  if (const std::string macros = macro_definitions(inventory, ids, shared_macro_names(skeleton),
                                                   skeleton.macros_module);
      !macros.empty())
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

std::string fit_context(const std::string& context, const std::map<std::string, int>& uses,
                        std::size_t budget) {
  if (context.size() <= budget) return context;
  std::vector<std::string> blocks;
  for (size_t at = 0; at < context.size();) {
    const size_t end = std::min(context.find("\n\n", at), context.size());
    blocks.push_back(context.substr(at, end - at));
    at = end + 2;
  }
  struct Shortening {
    int uses;
    size_t saved;
    size_t block;
    std::string name, text;
  };
  std::vector<Shortening> candidates;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const std::string& block = blocks[b];
    const size_t c_line = block.find("// C: ");
    const size_t open = block.find(" {\n", c_line);
    size_t decl = block.rfind("\npub struct ", open);
    if (decl == std::string::npos || decl < c_line) decl = block.rfind("\npub union ", open);
    // The record may be followed by its layout's assertions and its bit-fields' accessors,
    // which go with its fields.
    if (c_line == std::string::npos || open == std::string::npos || decl == std::string::npos ||
        decl < c_line || block.find("\n}", open) == std::string::npos)
      continue;
    const size_t c_end = block.find('\n', c_line);
    const std::string origin = block.substr(c_line, c_end - c_line);
    const std::string declared = block.substr(decl + 1, open - decl - 1);  // "pub struct Name"
    const std::string text = block.substr(0, c_end + 1) + declared + " { /* fields left out */ }";
    if (text.size() >= block.size()) continue;
    const auto used = uses.find(origin.substr(origin.rfind(' ') + 1));
    candidates.push_back({used == uses.end() ? 0 : used->second, block.size() - text.size(), b,
                          declared.substr(declared.rfind(' ') + 1), text});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Shortening& a, const Shortening& b) {
    return a.uses != b.uses ? a.uses < b.uses : a.saved > b.saved;
  });
  size_t size = context.size();
  std::vector<std::string> shortened;
  for (Shortening& s : candidates) {
    if (size <= budget) break;
    size -= s.saved;
    blocks[s.block] = std::move(s.text);
    shortened.push_back(s.name);
  }
  if (shortened.empty()) return context;
  std::sort(shortened.begin(), shortened.end());
  std::string out =
      "// Shortened to their declarations to fit the model's context (their fields are "
      "in the crate):";
  for (const std::string& name : shortened) out += " " + name;
  out += "\n";
  for (size_t b = 0; b < blocks.size(); ++b)
    out += blocks[b] + (b + 1 < blocks.size() ? "\n\n" : "");
  return out;
}

std::map<std::string, int> type_uses(const Inventory& inventory,
                                     const std::vector<std::string>& ids) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::map<std::string, int> uses;
  for (const Function& f : inventory.functions)
    if (wanted.contains(f.id))
      for (const std::string& t : f.types_used) ++uses[t];
  return uses;
}

}  // namespace tarnwick::project
