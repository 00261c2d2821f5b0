/*
 * Works out which function-like macros a unit's C depends on and writes the text that describes
 * them in a request. MacroIndex resolves a name to a definition by the file that uses it. From
 * there `shared` counts how many units expand each macro, and `reached` follows macro bodies to
 * collect the rest, splitting them into those carried as C and those carried as Rust.
 * macro_definitions turns that split into text.
 */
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
    // A number such as `0x1f` or `10L` is passed over whole, so its letters are not mistaken for
    // an identifier.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) words.insert(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// The words a macro's definition names after its own name.
std::set<std::string> body_words(const Macro& m) {
  // Parameters and C keywords are among these words; `reached` drops whatever no macro defines.
  // The macro's own name appears only if its body repeats it.
  return identifiers(m.c_text.substr(m.c_text.find(m.name) + m.name.size()));
}

}  // namespace

// The path keeps macros of one name in different files apart, and with_id relies on the closing
// `!` and the last `:` to take the name out again.
std::string macro_id(const Macro& m) {
  return m.origin.file.generic_string() + ":" + m.name + "!";
}

MacroIndex::MacroIndex(const Inventory& inventory, const InventoryIndex& index)
    : inventory_(inventory), index_(index) {}

std::optional<size_t> MacroIndex::definition(const std::string& name,
                                             const std::filesystem::path& file) const {
  const auto found = index_.macros.find(name);
  if (found == index_.macros.end()) return std::nullopt;
  for (size_t i : found->second)
    if (inventory_.macros[i].origin.file == file) return i;
  // No definition in the file itself, as when the macro comes from a header: the first one in the
  // index stands for it.
  return found->second.front();
}

std::optional<size_t> MacroIndex::with_id(const std::string& id) const {
  // "out.h:put_short!": the name is between the last ':' and the '!'.
  const size_t colon = id.rfind(':');
  if (!id.ends_with('!') || colon == std::string::npos) return std::nullopt;
  // For "out.h:put_short!" the size is 16 and the colon at 5, so this takes 9 characters from 6:
  // "put_short".
  const auto found = index_.macros.find(id.substr(colon + 1, id.size() - colon - 2));
  if (found == index_.macros.end()) return std::nullopt;
  // The whole id is compared, since the name alone may have definitions in several files.
  for (size_t i : found->second)
    if (macro_id(inventory_.macros[i]) == id) return i;
  return std::nullopt;
}

std::vector<size_t> MacroIndex::shared(const std::vector<Unit>& units) const {
  std::map<size_t, int> users;  // macro -> units whose functions expand it
  for (const Unit& u : units) {
    // A set, so a unit counts once per macro however many of its functions expand it: two users
    // within one unit give 1, below the threshold of 2.
    std::set<size_t> expanded;
    for (const std::string& id : u.ids)
      if (const Function* f = index_.function(inventory_, id))
        for (const std::string& name : f->macros_used)
          if (const std::optional<size_t> m = definition(name, f->origin.file)) expanded.insert(*m);
    for (size_t m : expanded) ++users[m];
  }
  std::vector<size_t> shared;
  for (const auto& [m, n] : users)
    if (n >= SHARED_MACRO_UNITS) shared.push_back(m);
  return shared;
}

// Works through a list of macros whose bodies are still to be read. A macro joins it only when
// first inserted and not shared, which ends the search even where macros name each other.
MacrosReached MacroIndex::reached(const std::vector<std::string>& ids,
                                  const std::map<std::string, std::string>& shared) const {
  MacrosReached reached;
  std::vector<size_t> todo;
  const auto take = [&](const std::string& name, const std::filesystem::path& file) {
    const std::optional<size_t> i = definition(name, file);
    if (!i) return;
    const bool is_shared = shared.contains(macro_id(inventory_.macros[*i]));
    if ((is_shared ? reached.shared : reached.defined).insert(*i).second && !is_shared)
      todo.push_back(*i);
  };
  std::set<size_t> own;  // a macro unit's own macro is no macro it expands
  for (const std::string& id : ids)
    if (const Function* f = index_.function(inventory_, id)) {
      for (const std::string& name : f->macros_used) take(name, f->origin.file);
    } else if (const std::optional<size_t> m = with_id(id)) {
      own.insert(*m);
      // Words are looked up from the file that defines the macro, not from the one that expands
      // it.
      for (const std::string& word : body_words(inventory_.macros[*m]))
        take(word, inventory_.macros[*m].origin.file);
    }
  // A macro's body may expand others: they come along (a macro naming itself is taken once).
  while (!todo.empty()) {
    const Macro& m = inventory_.macros[todo.back()];
    todo.pop_back();
    for (const std::string& word : body_words(m)) take(word, m.origin.file);
  }
  // Removed only at the end, because the search may have come back to a unit's own macro through
  // another's body.
  for (size_t i : own) {
    reached.defined.erase(i);
    reached.shared.erase(i);
  }
  return reached;
}

std::string macro_definitions(const Inventory& inventory, const InventoryIndex& index,
                              const std::vector<std::string>& ids,
                              const std::map<std::string, std::string>& shared,
                              const std::string& module) {
  const MacrosReached reached = MacroIndex(inventory, index).reached(ids, shared);
  std::string out;
  // The heading is written only with definitions below it, so the result stays empty when nothing
  // is reached.
  if (!reached.defined.empty()) out = "// C macros they expand, as defined:\n";
  for (size_t i : reached.defined) out += inventory.macros[i].c_text + "\n";
  if (reached.shared.empty()) return out;
  out +=
      "// C macros they expand that are translated once (their Rust is among the callees'): "
      "call them there rather than writing out their C:";
  // `at` cannot fail here: `reached` puts a macro among the shared only if its id is a key of this
  // map.
  for (size_t i : reached.shared)
    out += " " + inventory.macros[i].name + " as `crate::" + module +
           "::" + shared.at(macro_id(inventory.macros[i])) + "`";
  return out + "\n";
}

std::string macro_definitions(const Inventory& inventory, const std::vector<std::string>& ids,
                              const std::map<std::string, std::string>& shared,
                              const std::string& module) {
  // The temporary index lives until the call returns, which is enough, as the result is a string
  // of its own.
  return macro_definitions(inventory, index_of(inventory, Skeleton{}), ids, shared, module);
}

}  // namespace tarnwick::project
