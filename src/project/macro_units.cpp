/*
 * Takes a skeleton's macro items from stub to request to parsed answer, giving each C macro behind
 * them a unit of its own. macro_stub writes the placeholder Rust. with_macro_units puts the
 * macros' units ahead of the others and renumbers callees, asking MacroIndex what each unit
 * reaches. macro_message builds the request text, while split_macro_items and macro_stub_mark read
 * Rust that has been written. The skeleton ties the steps together: its macro items' keys yield
 * the macro ids, and their names are the Rust names asked for.
 */
#include "project/macro_units.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "base/text.h"
#include "project/macros.h"
#include "translate/rust_items.h"
#include "translate/rust_names.h"

namespace tarnwick::project {
namespace {

// Prefix of a macro item's key; what follows it is the id that macro_id makes, so "macro
// out.h:put_short!" stands for "out.h:put_short!".
constexpr std::string_view MACRO_KEY = "macro ";

// The parameters of the function-like macro `m` as written: "b", "w", "..." or "args...".
std::vector<std::string> macro_params(const Macro& m) {
  // Searching for `(` only past the name, and for `)` only past that, gives the list `s, w` for
  // `#define put_short(s, w) ...` whatever brackets the body has.
  const size_t open = m.c_text.find('(', m.c_text.find(m.name) + m.name.size());
  const size_t close = m.c_text.find(')', open);
  std::vector<std::string> params;
  if (open == std::string::npos || close == std::string::npos) return params;
  const std::string list = m.c_text.substr(open + 1, close - open - 1);
  // Capping `comma` at the size lets the last piece through and then ends the loop: in "s, w" it
  // is 1, then 4, and `at` goes 0, 2, 5. An empty list makes one pass, whose empty piece is
  // dropped.
  for (size_t at = 0; at <= list.size();) {
    const size_t comma = std::min(list.find(',', at), list.size());
    if (std::string p(trim(list.substr(at, comma - at))); !p.empty()) params.push_back(p);
    at = comma + 1;
  }
  return params;
}

// Lines of C that show how the crate's functions expand a macro, for its request: enough to see
// the types of its arguments, few enough to cost little.
constexpr int MACRO_USE_LINES = 6;

// The lines of the functions' C that expand the macro `m` (defined as their file sees it), each
// once, after a comment naming its function, up to MACRO_USE_LINES.
std::string uses_of(const Inventory& inventory, const MacroIndex& index, size_t m) {
  const std::string& name = inventory.macros[m].name;
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string out;
  int lines = 0;
  for (const Function& f : inventory.functions) {
    // A name without a definition gives an empty optional, which differs from `m`, so such a
    // function is passed over like one whose file sees another macro of this name.
    if (std::find(f.macros_used.begin(), f.macros_used.end(), name) == f.macros_used.end() ||
        index.definition(name, f.origin.file) != m)
      continue;
    // Made anew for each function, so a line that two functions share is shown under both; `lines`
    // counts across all of them.
    std::set<std::string> seen;
    for (size_t at = f.c_text.find(name); at != std::string::npos && lines < MACRO_USE_LINES;
         at = f.c_text.find(name, at + name.size())) {
      // A hit inside a longer identifier is no use of the macro: `put_short` within
      // `put_short_msb` is skipped.
      const size_t end = at + name.size();
      if ((at > 0 && word(f.c_text[at - 1])) || (end < f.c_text.size() && word(f.c_text[end])))
        continue;
      const size_t from = f.c_text.rfind('\n', at) + 1;  // npos + 1: the first line
      // On the last line find gives npos, and npos - from still exceeds what is left, so substr
      // takes the rest.
      const std::string line(trim(f.c_text.substr(from, f.c_text.find('\n', at) - from)));
      if (!seen.insert(line).second) continue;
      out += "// in " + f.name + ":\n" + line + "\n";
      ++lines;
    }
  }
  return out;
}

}  // namespace

// Each parameter after the first brings its own comma: `s, w` becomes `$s:expr, $w:expr`, and
// `fmt, ...` becomes `$fmt:expr $(, $rest:expr)* $(,)?`. Without parameters the pattern is empty
// and matches a call with no arguments.
std::string macro_stub(const Macro& m, const std::string& rust_name, const std::string& comment) {
  std::string pattern;
  for (const std::string& p : macro_params(m)) {
    if (p.ends_with("...")) {  // any further arguments, as C's __VA_ARGS__
      // After a named parameter the comma sits inside the repetition, so a call that passes
      // nothing further matches without one.
      pattern += pattern.empty() ? "$($rest:expr),* $(,)?" : " $(, $rest:expr)* $(,)?";
      break;
    }
    pattern += (pattern.empty() ? "$" : ", $") +
               std::string(translate::bare_name(translate::rust_identifier(p))) + ":expr";
  }
  // A `macro_rules!` is visible by textual order only; the `use` line gives it a path that other
  // modules can call.
  return comment + "macro_rules! " + rust_name + " {\n    (" + pattern +
         ") => {\n        unimplemented!()\n    };\n}\npub(crate) use " + rust_name + ";\n";
}

// The kind is tested before the key is cut, as substr throws on a key shorter than the prefix. The
// result points into `skeleton.items` and is good only while that vector stays unchanged.
const RustItem* macro_item(const Skeleton& skeleton, const std::string& id) {
  for (const RustItem& item : skeleton.items)
    if (item.kind == RustItem::Kind::macro && item.key.substr(MACRO_KEY.size()) == id) return &item;
  return nullptr;
}

// emplace keeps the first item of an id, the same one macro_item finds.
std::map<std::string, std::string> shared_macro_names(const Skeleton& skeleton) {
  std::map<std::string, std::string> names;
  for (const RustItem& item : skeleton.items)
    if (item.kind == RustItem::Kind::macro)
      names.emplace(item.key.substr(MACRO_KEY.size()), item.rust_name);
  return names;
}

// Callees are positions in the returned vector, so the order built here must be kept, or every
// callee renumbered with it.
std::vector<Unit> with_macro_units(std::vector<Unit> units, const Inventory& inventory,
                                   const Skeleton& skeleton) {
  const std::map<std::string, std::string> shared = shared_macro_names(skeleton);
  if (shared.empty()) return units;
  // A named local, because MacroIndex keeps a reference to it.
  const InventoryIndex all = index_of(inventory, skeleton);
  const MacroIndex index(inventory, all);
  // A shared macro reached only through macros that are not shared counts too, as `reached`
  // follows those.
  const auto shared_named = [&](const std::vector<std::string>& ids) {
    std::vector<std::string> named;
    for (size_t i : index.reached(ids, shared).shared)
      named.push_back(macro_id(inventory.macros[i]));
    return named;
  };
  // Each macro after the shared macros its body names (one naming itself, or round a loop,
  // compiles against the other's stub).
  std::vector<Unit> out;
  std::map<std::string, int> unit_of;  // macro id -> its unit; -1 while being laid out
  std::map<std::string, const Macro*> macros;
  for (const Macro& m : inventory.macros) macros.emplace(macro_id(m), &m);
  std::function<void(const std::string&)> lay_out = [&](const std::string& id) {
    if (unit_of.contains(id)) return;
    // Marked before the recursion, which would otherwise never end on a loop. If A and B name each
    // other, laying out A first lays out B, which becomes unit 0 without callees since A is still
    // -1; A then becomes unit 1 calling 0.
    unit_of[id] = -1;
    const std::vector<std::string> named = shared_named({id});
    for (const std::string& other : named) lay_out(other);
    Unit u{id, {id}, macros.at(id)->origin.file.generic_string(), {}};
    for (const std::string& other : named)
      if (unit_of.at(other) >= 0) u.callees.push_back(unit_of.at(other));
    // `named` is in the inventory's order but the numbers follow the laying out, so they can come
    // unsorted.
    std::sort(u.callees.begin(), u.callees.end());
    unit_of[id] = static_cast<int>(out.size());
    out.push_back(std::move(u));
  };
  for (const Macro& m : inventory.macros)
    if (shared.contains(macro_id(m))) lay_out(macro_id(m));
  // With two macro units ahead, a unit that called 0 now calls 2.
  const int shift = static_cast<int>(out.size());
  for (Unit& u : units) {
    std::set<int> callees;
    for (int c : u.callees) callees.insert(c + shift);
    // `at` finds every id: `reached` counts as shared only inventory macros whose id is in
    // `shared`, and the loop above has laid those out.
    for (const std::string& id : shared_named(u.ids)) callees.insert(unit_of.at(id));
    u.callees.assign(callees.begin(), callees.end());
    out.push_back(std::move(u));
  }
  return out;
}

// The two forms allowed here are the ones split_macro_items picks out, so a change to either needs
// the other.
const std::string MACRO_PROMPT =
    "You translate a C function-like macro into Rust, once for a whole Rust library crate: the "
    "crate's functions that expand it in C call it instead. Write it as a `macro_rules!` of the "
    "name given, followed by its `pub(crate) use` line, or as a `pub fn` of that name where the "
    "macro is an expression whose arguments' types are fixed by what it does with them. Use the "
    "crate's items as they are without redefining them. Respond with ONLY the Rust items in a "
    "single ```rust code block \u2014 no prose.";

// Sections with nothing to show are left out, so the model gets no empty code block for them.
std::string macro_message(const Skeleton& skeleton, const Inventory& inventory,
                          const InventoryIndex& all, const std::vector<std::string>& ids,
                          const std::string& callees) {
  const MacroIndex index(inventory, all);
  std::string c, items, uses;
  for (size_t i = 0; i < inventory.macros.size(); ++i)
    if (std::find(ids.begin(), ids.end(), macro_id(inventory.macros[i])) != ids.end()) {
      c += inventory.macros[i].c_text + "\n";
      uses += uses_of(inventory, index, i);
    }
  for (const std::string& id : ids)
    if (const RustItem* item = macro_item(skeleton, id)) items += item->text;
  std::string m =
      "Translate this C macro into Rust for the crate's module crate::" + skeleton.macros_module +
      ":\n\n```c\n" + c + "```\n\n";
  if (const std::string named =
          macro_definitions(inventory, all, ids, shared_macro_names(skeleton), skeleton.macros_module);
      !named.empty())
    m += "What it names:\n\n```c\n" + named + "```\n\n";
  if (!callees.empty())
    m += "The macros it names, translated already:\n\n```rust\n" + callees + "\n```\n\n";
  if (!uses.empty())
    m += "How the crate's functions expand it, in their C:\n\n```c\n" + uses + "```\n\n";
  m += "Replace this item, keeping its name:\n\n```rust\n" + items +
       "```\n\nReturn ONLY the Rust items in one ```rust block.";
  return m;
}

// Keeps the first whole definition of each wanted name; a name the answer does not define is
// absent from the result, which callers must expect.
std::map<std::string, std::string> split_macro_items(std::string_view rust,
                                                     const std::set<std::string>& names) {
  using Kind = translate::RustItem::Kind;
  const translate::RustItems read = translate::rust_items(rust);
  std::map<std::string, std::string, std::less<>> wanted;  // bare name: the name as asked
  for (const std::string& name : names) wanted.emplace(translate::bare_name(name), name);
  std::map<std::string, std::string> items;
  std::set<std::string> used;  // the macros a `use` line of the answer brings in
  size_t item_start = 0;       // just past the item before
  for (const translate::RustItem& item : read.items) {
    const size_t from = item_start;
    // Moved on for skipped items too, or their text would be taken for the comments and attributes
    // leading the next one.
    item_start = read.offset_past(item.end);
    const std::string_view last = read.tokens()[item.end].text;
    const std::string text(trim(rust.substr(from, item_start - from)));
    if (item.kind == Kind::use && item.end > 0) {
      // The token before the closing `;` is the name brought in: `put_short` in `pub(crate) use
      // put_short;`.
      const auto it = wanted.find(translate::bare_name(read.tokens()[item.end - 1].text));
      // A `use` ahead of its macro fails `contains` and is not marked, so the last loop still adds
      // the line; a second one for the same name is dropped.
      if (it != wanted.end() && items.contains(it->second) && used.insert(it->second).second)
        items[it->second] += "\n" + text;
      continue;
    }
    // An item cut short ends at no closing brace or `;`.
    const bool whole = last == "}" || (item.kind == Kind::macro_rules && last == ";");
    if ((item.kind != Kind::macro_rules && item.kind != Kind::function) || !whole) continue;
    if (const auto it = wanted.find(item.name); it != wanted.end())
      if (items.emplace(it->second, text).second && item.kind == Kind::function)
        used.insert(it->second);  // a function needs no `use`
  }
  for (auto& [name, text] : items)
    if (!used.contains(name)) text += "\npub(crate) use " + name + ";";
  return items;
}

std::optional<std::string> macro_stub_mark(std::string_view rust) {
  const translate::RustItems read = translate::rust_items(rust);
  const std::vector<translate::Token>& t = read.tokens();
  for (const translate::RustItem& item : read.items)
    if (item.kind == translate::RustItem::Kind::macro_rules)
      for (size_t k = item.name_at + 1; k < item.end; ++k)
        if (t[k].kind == translate::Token::word &&
            (t[k].text == "todo" || t[k].text == "unimplemented") && t[k + 1].text == "!")
          return std::string(t[k].text) + "!()";
  return std::nullopt;
}

}  // namespace tarnwick::project
