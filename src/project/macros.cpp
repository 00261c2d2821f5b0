#include "project/macros.h"

#include <cctype>
#include <map>

namespace tarnwick::project {
namespace {

// The identifiers of `text`, as C spells them.
std::set<std::string> identifiers(const std::string& text) {
  std::set<std::string> words;
  const auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  for (size_t i = 0; i < text.size();) {
    if (!word_char(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && word_char(text[end])) ++end;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) words.insert(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// The words a macro's definition names after its own name.
std::set<std::string> body_words(const Macro& m) {
  return identifiers(m.c_text.substr(m.c_text.find(m.name) + m.name.size()));
}

}  // namespace

std::optional<size_t> macro_definition(const Inventory& inventory, const std::string& name,
                                       const std::filesystem::path& file) {
  std::optional<size_t> first;
  for (size_t i = 0; i < inventory.macros.size(); ++i) {
    if (inventory.macros[i].name != name) continue;
    if (inventory.macros[i].origin.file == file) return i;
    if (!first) first = i;
  }
  return first;
}

std::string macro_id(const Macro& m) {
  return m.origin.file.generic_string() + ":" + m.name + "!";
}

std::vector<size_t> shared_macros(const Inventory& inventory, const std::vector<Unit>& units) {
  std::map<std::string, const Function*> functions;
  for (const Function& f : inventory.functions) functions[f.id] = &f;
  std::map<size_t, int> users;  // macro -> units whose functions expand it
  for (const Unit& u : units) {
    std::set<size_t> expanded;
    for (const std::string& id : u.ids)
      if (const auto f = functions.find(id); f != functions.end())
        for (const std::string& name : f->second->macros_used)
          if (const std::optional<size_t> m =
                  macro_definition(inventory, name, f->second->origin.file))
            expanded.insert(*m);
    for (size_t m : expanded) ++users[m];
  }
  std::vector<size_t> shared;
  for (const auto& [m, n] : users)
    if (n >= SHARED_MACRO_UNITS) shared.push_back(m);
  return shared;
}

MacrosReached macros_reached(const Inventory& inventory, const std::vector<std::string>& ids,
                             const std::set<std::string>& shared) {
  MacrosReached reached;
  std::vector<size_t> todo;
  const auto take = [&](const std::string& name, const std::filesystem::path& file) {
    const std::optional<size_t> i = macro_definition(inventory, name, file);
    if (!i) return;
    const bool is_shared = shared.contains(macro_id(inventory.macros[*i]));
    if ((is_shared ? reached.shared : reached.defined).insert(*i).second && !is_shared)
      todo.push_back(*i);
  };
  const std::set<std::string> wanted(ids.begin(), ids.end());
  for (const Function& f : inventory.functions)
    if (wanted.contains(f.id))
      for (const std::string& name : f.macros_used) take(name, f.origin.file);
  for (const Macro& m : inventory.macros)
    if (wanted.contains(macro_id(m)))
      for (const std::string& word : body_words(m)) take(word, m.origin.file);
  // A macro's body may expand others: they come along (a macro naming itself is taken once).
  while (!todo.empty()) {
    const Macro& m = inventory.macros[todo.back()];
    todo.pop_back();
    for (const std::string& word : body_words(m)) take(word, m.origin.file);
  }
  // A macro unit's own macro is no macro it expands.
  for (size_t i = 0; i < inventory.macros.size(); ++i)
    if (wanted.contains(macro_id(inventory.macros[i]))) {
      reached.defined.erase(i);
      reached.shared.erase(i);
    }
  return reached;
}

std::string macro_definitions(const Inventory& inventory, const std::vector<std::string>& ids,
                              const std::set<std::string>& shared, const std::string& module) {
  const MacrosReached reached = macros_reached(inventory, ids, shared);
  std::string out;
  if (!reached.defined.empty()) out = "// C macros they expand, as defined:\n";
  for (size_t i : reached.defined) out += inventory.macros[i].c_text + "\n";
  if (reached.shared.empty()) return out;
  out += "// C macros they expand that are translated once, in crate::" + module +
         " (their Rust is among the callees'): call them there rather than writing out their C:";
  for (size_t i : reached.shared) out += " " + inventory.macros[i].name;
  return out + "\n";
}

}  // namespace tarnwick::project
