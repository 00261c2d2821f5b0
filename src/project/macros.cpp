#include "project/macros.h"

#include <cctype>
#include <map>
#include <set>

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

}  // namespace

std::string macro_definitions(const Inventory& inventory, const InventoryIndex& index,
                              const std::vector<std::string>& ids) {
  const auto& by_name = index.macros;
  const auto definition = [&](const std::string& name, const std::filesystem::path& file) {
    const std::vector<size_t>& found = by_name.at(name);
    for (size_t i : found)
      if (inventory.macros[i].origin.file == file) return i;
    return found.front();
  };
  std::set<size_t> chosen;
  std::vector<size_t> todo;
  const auto take = [&](const std::string& name, const std::filesystem::path& file) {
    if (!by_name.count(name)) return;
    const size_t i = definition(name, file);
    if (chosen.insert(i).second) todo.push_back(i);
  };
  for (const std::string& id : ids)
    if (const Function* f = index.function(inventory, id))
      for (const std::string& name : f->macros_used) take(name, f->origin.file);
  // A macro's body may expand others: they come along (a macro naming itself is taken once).
  while (!todo.empty()) {
    const Macro& m = inventory.macros[todo.back()];
    todo.pop_back();
    for (const std::string& word : identifiers(m.c_text.substr(m.c_text.find(m.name) + m.name.size())))
      take(word, m.origin.file);
  }
  if (chosen.empty()) return {};
  std::string out = "// C macros they expand, as defined:\n";
  for (size_t i : chosen) out += inventory.macros[i].c_text + "\n";
  return out;
}

std::string macro_definitions(const Inventory& inventory, const std::vector<std::string>& ids) {
  return macro_definitions(inventory, index_of(inventory, Skeleton{}), ids);
}

}  // namespace tarnwick::project
