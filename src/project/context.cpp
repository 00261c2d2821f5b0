/*
 * Gathers the Rust that a request for a set of C functions must carry, and trims it when it is too
 * long. index_of maps ids, names and keys to positions once, and rust_context then follows the
 * functions' types, constants, globals and callees through that index into sets of keys. Those
 * keys pick the skeleton's items, which are written in skeleton order with a module comment
 * wherever the module changes. fit_context works on the finished text alone, so it depends on the
 * blank lines and "// C:" lines in it, and takes its ranking from the counts of type_uses.
 */
#include "project/context.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "project/macro_units.h"
#include "project/macros.h"

namespace tarnwick::project {

namespace fs = std::filesystem;

namespace {

template <class T>
const T* at(const std::unordered_map<std::string, std::size_t>& index, const std::vector<T>& all,
            const std::string& id) {
  // The stored position is used as it is, so `all` has to be the vector the index was built from
  // or an equal copy. The pointer points into that vector and is good until it is resized or
  // destroyed.
  const auto it = index.find(id);
  return it == index.end() ? nullptr : &all[it->second];
}

}  // namespace

const Function* InventoryIndex::function(const Inventory& inventory, const std::string& id) const {
  return at(functions, inventory.functions, id);
}

const Global* InventoryIndex::global(const Inventory& inventory, const std::string& id) const {
  return at(globals, inventory.globals, id);
}

const RustItem* InventoryIndex::global_item(const Skeleton& skeleton, const std::string& id) const {
  // Items are filed under their key, here the word "global", a space and the id. The kind is still
  // compared, since one key can hold several positions.
  const auto it = items.find("global " + id);
  if (it == items.end()) return nullptr;
  for (std::size_t i : it->second)
    if (skeleton.items[i].kind == RustItem::Kind::global) return &skeleton.items[i];
  return nullptr;
}

InventoryIndex index_of(const Inventory& inventory, const Skeleton& skeleton) {
  InventoryIndex index;
  // The first of an id, as the lookups over the whole inventory found it.
  for (std::size_t i = 0; i < inventory.functions.size(); ++i)
    index.functions.emplace(inventory.functions[i].id, i);
  for (std::size_t i = 0; i < inventory.globals.size(); ++i)
    index.globals.emplace(inventory.globals[i].id, i);
  // Names, unlike ids, may occur in several files, so every position is kept. A name present in
  // the map has at least one position, which is what lets rust_context call front() without a
  // check.
  for (std::size_t i = 0; i < inventory.types.size(); ++i)
    index.types[inventory.types[i].name].push_back(i);
  for (std::size_t i = 0; i < inventory.constants.size(); ++i)
    index.constants[inventory.constants[i].name].push_back(i);
  for (std::size_t i = 0; i < inventory.macros.size(); ++i)
    index.macros[inventory.macros[i].name].push_back(i);
  for (std::size_t i = 0; i < skeleton.items.size(); ++i)
    index.items[skeleton.items[i].key].push_back(i);
  return index;
}

std::string rust_context(const Skeleton& skeleton, const Inventory& inventory,
                         const std::vector<std::string>& ids) {
  return rust_context(skeleton, inventory, index_of(inventory, skeleton), ids);
}

std::string rust_context(const Skeleton& skeleton, const Inventory& inventory,
                         const InventoryIndex& index, const std::vector<std::string>& ids) {
  // `own` keeps calls among the requested functions, and a function's calls to itself, out of
  // `callees`: their signatures come at the end, among those to keep.
  std::set<std::string> type_keys, constant_keys, global_keys, callees, own(ids.begin(), ids.end());
  // Types as the module of `file` sees them: the same file's, else a header's, else the first.
  const auto find_type = [&](const std::string& name, const fs::path& file) -> const TypeDecl* {
    const auto it = index.types.find(name);
    if (it == index.types.end()) return nullptr;
    for (std::size_t t : it->second)
      if (inventory.types[t].origin.file == file) return &inventory.types[t];
    for (std::size_t t : it->second)
      if (inventory.types[t].origin.file.extension() == ".h") return &inventory.types[t];
    return &inventory.types[it->second.front()];
  };
  std::function<void(const std::string&, const fs::path&)> add_type = [&](const std::string& name,
                                                                          const fs::path& file) {
    const TypeDecl* t = find_type(name, file);
    if (!t) return;
    // The key goes in before the types it uses are followed, so types that refer to each other,
    // such as a list node pointing at its own kind, end the recursion here.
    if (!type_keys.insert(t->origin.file.generic_string() + ":" + t->name).second) return;
    // The used names are looked up from the file of the type that uses them, not from the
    // function's file, as two files may declare different types of one name.
    for (const std::string& used : t->uses) add_type(used, t->origin.file);
  };
  const auto add_functions_needs = [&](const Function& f, bool body) {
    for (const std::string& t : f.types_used) add_type(t, f.origin.file);
    // A callee brings only its types. Stopping here keeps the walk to one level of calls, and
    // keeps the loop over `callees` below from inserting into the set it is walking.
    if (!body) return;
    for (const std::string& c : f.constants_used) {
      const auto it = index.constants.find(c);
      if (it == index.constants.end()) continue;
      // The first constant of the name stands unless the function's own file declares one, which
      // then takes its place.
      const Constant* chosen = &inventory.constants[it->second.front()];
      for (std::size_t k : it->second)
        if (inventory.constants[k].origin.file == f.origin.file) chosen = &inventory.constants[k];
      constant_keys.insert(chosen->origin.file.generic_string() + ":" + chosen->name);
    }
    for (const std::string& g : f.globals_used) global_keys.insert(g);
    for (const std::string& c : f.callees)
      if (!own.count(c)) callees.insert(c);
  };
  for (const std::string& id : ids)
    if (const Function* f = index.function(inventory, id)) add_functions_needs(*f, true);
  // The types in the callees' signatures too.
  for (const std::string& c : callees)
    if (const Function* f = index.function(inventory, c)) add_functions_needs(*f, false);
  // This adds to `type_keys`, so it has to come before the keys are turned into items below.
  for (const std::string& id : global_keys)
    if (const Global* g = index.global(inventory, id))
      for (const std::string& t : g->uses) add_type(t, g->origin.file);

  // The skeleton's items of those, in its order.
  std::set<std::size_t> wanted;
  // The prefixes complete the skeleton's keys: a type `node` of src/list.h is looked up as "type
  // src/list.h:node". Collecting positions in a set gives skeleton order and writes an item once
  // however often it was reached.
  for (const auto& [kind, keys] :
       {std::pair{"type ", &type_keys}, {"constant ", &constant_keys}, {"global ", &global_keys}})
    for (const std::string& key : *keys)
      if (const auto it = index.items.find(kind + key); it != index.items.end())
        wanted.insert(it->second.begin(), it->second.end());
  std::string out;
  std::string last_module;
  // Names the module only where it changes. `last_module` is cleared after each heading, so the
  // first signature under it names its module even if the text above ended in the same one.
  const auto under = [&](const std::string& module) {
    if (module != last_module) out += "// in crate::" + module + "\n";
    last_module = module;
  };
  for (std::size_t i : wanted) {
    const RustItem& item = skeleton.items[i];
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
  if (const std::string macros = macro_definitions(inventory, index, ids, shared_macro_names(skeleton),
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
  // Cuts the text at blank lines, without keeping them. Past the last one find gives npos, min
  // turns that into the size, and `at` then lands beyond the end and stops the loop.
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
    // Any of these searches may give npos, and the later ones still run with it as their start.
    // The test below sorts that out before a position is used to cut.
    const size_t c_line = block.find("// C: ");
    const size_t open = block.find(" {\n", c_line);
    // Searching backwards from the opening brace finds the declaration it belongs to, past any
    // attributes between the "// C:" line and the declaration.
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
    // A record with hardly any fields would not get shorter, and the unsigned difference below
    // would wrap around.
    if (text.size() >= block.size()) continue;
    // Uses are counted by C name, the last word of the "// C:" line, while the Rust name is kept
    // for the first line of the result. A type without a count was reached only through other
    // types or callees, and ranks as 0.
    const auto used = uses.find(origin.substr(origin.rfind(' ') + 1));
    candidates.push_back({used == uses.end() ? 0 : used->second, block.size() - text.size(), b,
                          declared.substr(declared.rfind(' ') + 1), text});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Shortening& a, const Shortening& b) {
    return a.uses != b.uses ? a.uses < b.uses : a.saved > b.saved;
  });
  size_t size = context.size();
  std::vector<std::string> shortened;
  // Stops as soon as the text fits. With 1000 characters, a budget of 900 and savings of 60, 70
  // and 500 in this order, the size goes to 940, then 870, and the third record keeps its fields.
  for (Shortening& s : candidates) {
    if (size <= budget) break;
    size -= s.saved;
    blocks[s.block] = std::move(s.text);
    shortened.push_back(s.name);
  }
  // With no record to shorten, the text is returned as it came, even though it is over the budget.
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

std::map<std::string, int> type_uses(const Inventory& inventory, const InventoryIndex& index,
                                     const std::vector<std::string>& ids) {
  std::map<std::string, int> uses;
  // The set counts an id given twice once. Only the types a function lists itself are counted, not
  // those they use in turn.
  for (const std::string& id : std::set<std::string>(ids.begin(), ids.end()))
    if (const Function* f = index.function(inventory, id))
      for (const std::string& t : f->types_used) ++uses[t];
  return uses;
}

}  // namespace tarnwick::project
