/*
 * Gives the globals whose values the skeleton could not carry over a way through the run as units
 * of their own. with_data_units puts them ahead of the function units and renumbers the callees to
 * match. For such a unit data_message writes the request, from the global's C, the notes on what
 * was lost and the Rust items the value may refer to. split_data_items then cuts the wanted items
 * out of the Rust that comes back, finding them by name.
 */
#include "project/data_units.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "base/text.h"
#include "translate/rust_items.h"
#include "translate/rust_names.h"

namespace tarnwick::project {
namespace {

const Global* find_global(const Inventory& inventory, const std::string& id) {
  for (const Global& g : inventory.globals)
    if (g.id == id) return &g;
  return nullptr;
}

// The ids of the functions `v` points at.
void functions_in(const c::Value& v, std::set<std::string>& out) {
  // Arrays and records hold their members in `elements`, so a table of structs with function
  // pointers gives each function in it, once, since `out` is a set.
  if (v.kind == c::Value::Kind::function) out.insert(v.text);
  for (const c::Value& e : v.elements) functions_in(e, out);
}

// The C identifiers in `c`, once each.
std::set<std::string> identifiers(const std::string& c) {
  std::set<std::string> words;
  for (size_t at = 0; at < c.size();) {
    // The cast to unsigned char is needed because isalpha and isdigit are undefined for negative
    // values, which bytes outside ASCII can be.
    const auto is_word = [&](size_t i, bool first) {
      const unsigned char ch = c[i];
      return std::isalpha(ch) || ch == '_' || (!first && std::isdigit(ch));
    };
    // A word starts only where no word character stands before it. In "0x1F" the 0 cannot start
    // one and x, 1 and F each follow a word character, so a number yields no name. Words inside
    // string literals do count.
    if (!is_word(at, true) || (at > 0 && is_word(at - 1, false))) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < c.size() && is_word(end, false)) ++end;
    words.insert(c.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::vector<Unit> with_data_units(std::vector<Unit> units, const Inventory& inventory,
                                  const Skeleton& skeleton) {
  std::vector<Unit> out;
  std::map<std::string, int> data_unit;  // global id -> its unit
  for (const LostData& lost : skeleton.data_lost) {
    const Global* g = find_global(inventory, lost.global);
    // A global can be listed once for each part of it that was lost, but gets one unit. A listed
    // id the inventory does not have gets none.
    if (!g || data_unit.contains(g->id)) continue;
    // Units refer to each other by position, so the number is taken before the unit is appended.
    data_unit[g->id] = static_cast<int>(out.size());
    out.push_back({g->id, {g->id}, g->origin.file.generic_string(), {}});
  }
  if (out.empty()) return units;
  // The old units move back by the number of data units: with two of them, a callee 3 becomes 5.
  // Callees left unshifted would point at the wrong units.
  const int shift = static_cast<int>(out.size());
  std::map<std::string, const Function*> functions;
  for (const Function& f : inventory.functions) functions[f.id] = &f;
  for (Unit& u : units) {
    std::set<int> callees;
    for (int c : u.callees) callees.insert(c + shift);
    for (const std::string& id : u.ids)
      if (const auto f = functions.find(id); f != functions.end())
        for (const std::string& g : f->second->globals_used)
          if (const auto d = data_unit.find(g); d != data_unit.end()) callees.insert(d->second);
    // The set leaves the callees ascending and without repeats, so the data units, which have the
    // lowest numbers, come first.
    u.callees.assign(callees.begin(), callees.end());
    out.push_back(std::move(u));
  }
  return out;
}

const RustItem* global_item(const Skeleton& skeleton, const std::string& id) {
  for (const RustItem& item : skeleton.items)
    if (item.kind == RustItem::Kind::global && item.key == "global " + id) return &item;
  return nullptr;
}

// Keeping name and form matters to split_data_items, which takes only `static` and `const` items
// and looks them up by name: a renamed item would be dropped.
const std::string DATA_PROMPT =
    "You carry C data over into an existing Rust library crate. The crate holds each global "
    "below with zeros where its C value could not be worked out. Write each one's item with the "
    "C's whole value as a constant expression: keep its name, its type and its form (`static`, "
    "`static mut` or `const`), and use the crate's items as they are without redefining them. "
    "Respond with ONLY the Rust items in a single ```rust code block \u2014 no prose.";

std::string data_message(const Skeleton& skeleton, const Inventory& inventory,
                         const std::vector<std::string>& ids) {
  std::string c, lost, context, items;
  std::set<std::string> types, globals, functions;
  for (const std::string& id : ids) {
    const Global* g = find_global(inventory, id);
    if (!g) continue;
    c += g->c_text + (g->c_text.ends_with(";") ? "\n" : ";\n");
    for (const LostData& l : skeleton.data_lost)
      if (l.global == id) lost += "- `" + g->name + "`: " + l.what + "\n";
    std::vector<std::string> named;
    // Gives the ids of globals whose addresses are in the part of the value that was worked out.
    // The words of the initializer add those named in the rest, where a static of another file is
    // left out because C does not let this file see it.
    c::addresses_in(g->value, named);
    // The globals the C names where the value could not be worked out, and their types.
    for (const std::string& word : identifiers(g->initializer))
      for (const Global& other : inventory.globals)
        if (other.name == word && (!other.is_static || other.origin.file == g->origin.file))
          named.push_back(other.id);
    types.insert(g->uses.begin(), g->uses.end());
    for (const std::string& id : named)
      if (const Global* other = find_global(inventory, id)) {
        globals.insert(id);
        types.insert(other->uses.begin(), other->uses.end());
      }
    functions_in(g->value, functions);
    if (const RustItem* item = global_item(skeleton, id)) items += item->text;
  }
  for (const RustItem& item : skeleton.items) {
    // Drops the kind in front of the key: "type src/a.h:node" gives "src/a.h:node". A type is then
    // matched by what follows the last colon, "node", so types of that name from different files
    // all come along, while a global is matched by its whole id.
    const std::string key = item.key.substr(item.key.find(' ') + 1);
    const bool wanted = (item.kind == RustItem::Kind::type &&
                         types.contains(key.substr(
                             key.rfind(':') == std::string::npos ? 0 : key.rfind(':') + 1))) ||
                        (item.kind == RustItem::Kind::global && globals.contains(key));
    if (wanted) context += "// in crate::" + item.module + "\n" + item.text + "\n";
  }
  // Only the signature is given, which is enough for a value to name the function as a pointer.
  for (const std::string& id : functions)
    if (const auto f = skeleton.functions.find(id); f != skeleton.functions.end())
      context += "// in crate::" + f->second.module + "\n" + f->second.signature + ";\n";
  std::string m = "Carry over the data of these C globals:\n\n```c\n" + c + "```\n\n";
  m += "What the crate could not carry over:\n" + lost + "\n";
  if (!context.empty())
    m += "The crate declares these, which the values may use:\n\n```rust\n" + context + "```\n\n";
  m += "Replace these items, keeping each one's name, type and form:\n\n```rust\n" + items +
       "```\n\nReturn ONLY the Rust items in one ```rust block.";
  return m;
}

std::map<std::string, std::string> split_data_items(std::string_view rust,
                                                    const std::set<std::string>& names) {
  const translate::RustItems read = translate::rust_items(rust);
  // An answer may write a name with or without `r#`, so both sides are compared bare, and the
  // result goes back under the asked name: "r#type" is found as "type" and returned as "r#type".
  std::map<std::string, std::string, std::less<>> wanted;  // bare name: the name as asked
  for (const std::string& name : names) wanted.emplace(translate::bare_name(name), name);
  std::map<std::string, std::string> items;
  size_t item_start = 0;  // just past the item before
  for (const translate::RustItem& item : read.items) {
    const size_t from = item_start;
    // Moves on for skipped items too. Otherwise the text of a function standing between two
    // statics would be cut out as part of the second one. What lies between two items, such as
    // comments and attributes, goes with the later one.
    item_start = read.offset_past(item.end);
    const bool data = item.kind == translate::RustItem::Kind::static_item ||
                      item.kind == translate::RustItem::Kind::constant;
    // An item cut short has no `;` at its end.
    if (!data || read.tokens()[item.end].text != ";") continue;
    // emplace keeps the first item of a name if the answer has it twice.
    if (const auto it = wanted.find(item.name); it != wanted.end())
      items.emplace(it->second, trim(rust.substr(from, item_start - from)));
  }
  return items;
}

}  // namespace tarnwick::project
