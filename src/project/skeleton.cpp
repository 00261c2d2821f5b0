/*
 * Lays out a Rust crate from a C inventory, then turns that layout into source text. The builder
 * works in phases over shared state: modules and names are settled first, then uses, callbacks,
 * record layouts and data, and only then is each module's text written and collected into the
 * Skeleton. The later crate_sources step leaves the Skeleton unchanged and puts translated bodies
 * in place of stubs, so it can run again with other bodies. The two halves meet in the item texts
 * and keys: what the builder records is what crate_sources searches for.
 */
#include "project/skeleton.h"

#include "base/text.h"
#include "project/macro_units.h"
#include "project/macros.h"
#include "project/skeleton_builder.h"
#include "translate/rust_names.h"

namespace tarnwick::project {

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// `text` on one line, its blanks run together, cut after 60 characters: for a comment.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    // Drops a blank at the start or after another blank, so "  a \n b" becomes "a b".
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  // The limit counts bytes, and with " ..." added a cut text is at most 64 bytes long.
  if (out.size() > 60) {
    size_t cut = 60;
    // UTF-8 continuation bytes have the form 10xxxxxx. With a character in bytes 59 to 61, out[60]
    // is one of them, so the cut moves back to 59 and the whole character is left out.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
      --cut;  // whole characters
    out = trimmed(out.substr(0, cut)) + " ...";
  }
  return out;
}

// The order of the steps matters, as later ones read what earlier ones stored in members. The
// result is moved out of the builder at the end, so a builder is good for one call.
Skeleton SkeletonBuilder::build() {
  plan_modules();
  name_items();
  uses_ = project_uses(
      inv_, [this](const c::Type& t, const fs::path& file) { return function_key(t, file); });
  // These maps hold pointers into inv_, whose vectors must not grow or move while the builder
  // works.
  for (const Function& f : inv_.functions) inv_functions_[f.id] = &f;
  for (const Global& g : inv_.globals) inv_globals_[g.id] = &g;
  // Before any type is written: a record's function pointer fields take the callbacks' roles.
  plan_callbacks();
  lay_out_records();
  compute_derives();
  plan_data();
  for (size_t i = 0; i < modules_.size(); ++i) emit_module(i);
  // Modules in lib.rs's order: the sources', then the headers'.
  for (ModulePlan& m : modules_) {
    RustModule out;
    out.name = m.name;
    out.origin = m.file;
    // The `use` lines stand before the items but are made after every module has been emitted,
    // from the needs gathered in the plan.
    out.items = imports(m) + m.items;
    out.functions = m.functions;
    skeleton_.modules.push_back(std::move(out));
  }
  emit_macros();
  if (!foreign_types_.empty()) {
    RustModule foreign;
    foreign.name = foreign_module_;
    foreign.items = foreign_module_text(foreign_types_);
    skeleton_.modules.push_back(std::move(foreign));
  }
  if (uses_allocator_) {
    std::set<std::string> taken;
    for (const RustModule& m : skeleton_.modules) taken.insert(m.name);
    RustModule alloc;
    alloc.name = unique(ALLOCATOR_MODULE, taken);
    alloc.items = allocator_module_text();
    skeleton_.modules.push_back(std::move(alloc));
  }
  return std::move(skeleton_);
}

// Finds or creates the module of `file`. Callers get an index, not a reference, because a later
// push_back may move the elements of modules_.
size_t SkeletonBuilder::module_for(const fs::path& file) {
  const auto it = module_index_.find(file);
  if (it != module_index_.end()) return it->second;
  ModulePlan m;
  m.file = file;
  modules_.push_back(std::move(m));
  module_index_[file] = modules_.size() - 1;
  return modules_.size() - 1;
}

void SkeletonBuilder::plan_modules() {
  // Sources first, in the inventory's order, then headers, by path; only those with items.
  std::set<fs::path> used;
  for (const TypeDecl& t : inv_.types) used.insert(t.origin.file);
  for (const Constant& k : inv_.constants) used.insert(k.origin.file);
  for (const Global& g : inv_.globals) used.insert(g.origin.file);
  for (const Function& f : inv_.functions) used.insert(f.origin.file);
  for (const FileReading& r : inv_.files)
    if (used.count(r.file)) module_for(r.file);
  // The set runs in path order, and module_for just returns the index of a file placed above, so
  // this appends only the remaining ones.
  for (const fs::path& f : used) module_for(f);
  std::set<std::string> taken;
  // Names are handed out in module order: when two files lead to the same name, the earlier module
  // keeps it and the later one gets a suffix.
  for (ModulePlan& m : modules_) m.name = unique(translate::module_name(m.file), taken);
  // Reserved even if no foreign type turns up; build adds the module only when foreign_types_ has
  // entries.
  foreign_module_ = unique(FOREIGN_MODULE, taken);
}

// Several files may define one name. The definition in `file` wins, then the first in a ".h" file,
// then the first of all: for a use in a.c with definitions in b.c and c.h, in that order, the
// answer is the one in c.h.
std::optional<size_t> SkeletonBuilder::constant_named(const std::string& name,
                                                      const fs::path& file) const {
  const auto it = constants_by_name_.find(name);
  if (it == constants_by_name_.end()) return std::nullopt;
  for (size_t i : it->second)
    if (inv_.constants[i].origin.file == file) return i;
  for (size_t i : it->second)
    if (inv_.constants[i].origin.file.extension() == ".h") return i;
  return it->second.front();
}

// Names from the source folder, escaped: a file name may hold a newline, say.
std::string SkeletonBuilder::origin_comment(const Origin& o, const std::string& what) {
  return "// C: " +
         comment_text(o.file.generic_string() + ":" + std::to_string(o.line) + " " + what) + "\n";
}

void SkeletonBuilder::add_item(ModulePlan& m, RustItem::Kind kind, std::string key,
                               std::string rust_name, std::string text) {
  // The module's items and the RustItem must hold the same text to the byte, since crate_sources
  // finds an item in its module by searching for that text.
  m.items += text + "\n";
  skeleton_.items.push_back({kind, std::move(key), m.name, std::move(rust_name), std::move(text)});
}

void SkeletonBuilder::emit_module(size_t index) {
  ModulePlan& m = modules_[index];
  // Types are matched by module name, the other kinds by their file of origin. Within a module the
  // text order is types, constants, then globals.
  for (const TypeInfo& t : types_)
    if (t.module == m.name) emit_type(m, t);
  for (size_t i = 0; i < inv_.constants.size(); ++i)
    if (inv_.constants[i].origin.file == m.file) emit_constant(m, i);
  for (const Global& g : inv_.globals)
    if (g.origin.file == m.file) emit_global(m, g);
  for (const Function& f : inv_.functions)
    if (f.origin.file == m.file) emit_function(m, f);
}

std::string SkeletonBuilder::imports(const ModulePlan& m) {
  std::map<std::string, std::vector<std::string>> by_module;
  // Items of the module itself need no import. The map sorts the rest by module, which keeps the
  // output stable.
  for (const auto& [module, name] : m.needs)
    if (module != m.name) by_module[module].push_back(name);
  std::string s;
  for (const auto& [module, names] : by_module) {
    s += "use crate::" + module + "::";
    // One name gives `use crate::util_h::record;`, several give `use crate::util_h::{record,
    // visit};`.
    if (names.size() == 1) {
      s += names.front() + ";\n";
      continue;
    }
    s += "{";
    for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
    s += "};\n";
  }
  return s.empty() ? s : s + "\n";
}

void SkeletonBuilder::emit_macros() {
  const InventoryIndex index = index_of(inv_, Skeleton{});
  const std::vector<size_t> shared = MacroIndex(inv_, index).shared(units_);
  if (shared.empty()) return;
  std::set<std::string> taken, names;
  // Reads the modules already in skeleton_, so this must run after build has added those of the
  // files; otherwise a file's own "macros" module would not be seen.
  for (const RustModule& m : skeleton_.modules) taken.insert(m.name);
  RustModule out;
  out.name = skeleton_.macros_module = unique("macros", taken);
  for (size_t i : shared) {
    const Macro& m = inv_.macros[i];
    const std::string name = unique(translate::rust_identifier(m.name), names);
    std::string text = macro_stub(m, name, origin_comment(m.origin, m.name));
    out.items += text + "\n";
    // The key is a kind, a space and the id. crate_sources cuts at the first space to look the id
    // up among the bodies.
    skeleton_.items.push_back(
        {RustItem::Kind::macro, "macro " + macro_id(m), out.name, name, std::move(text)});
  }
  skeleton_.modules.push_back(std::move(out));
}

namespace {

// Inner attributes must come before any item, so this text opens lib.rs. Stubs leave their
// parameters unused and C names break Rust's naming style, hence the allowed lints.
const char* LIB_HEADER =
    "// The crate translated from a C project: one module per C source file, the types of a\n"
    "// header in that header's own module.\n"
    "#![allow(dead_code, unused_imports, unused_variables, unused_mut, non_camel_case_types,\n"
    "         non_snake_case, non_upper_case_globals, unused_unsafe, unused_macros,\n"
    "         clippy::all)]\n\n";

const char* BIN_HEADER =
    "#![allow(unused_imports, unused_variables, unused_mut, non_snake_case, unused_unsafe,\n"
    "         clippy::all)]\n\n";

// The body of `id` when translated, else its stub.
std::string function_text(const Skeleton& skeleton, const std::string& id,
                          const std::map<std::string, std::string>& bodies) {
  // A body wins even when it is empty; an id found in neither map gives an empty string.
  if (const auto body = bodies.find(id); body != bodies.end()) return body->second;
  const auto f = skeleton.functions.find(id);
  return f != skeleton.functions.end() ? f->second.stub : std::string();
}

}  // namespace

Skeleton make_skeleton(const Inventory& inventory, const std::vector<Unit>& units) {
  return SkeletonBuilder(inventory, units).build();
}

Skeleton make_skeleton(const Inventory& inventory) {
  return make_skeleton(inventory, make_units(inventory));
}

std::map<std::string, std::string> crate_sources(const Skeleton& skeleton,
                                                 const std::map<std::string, std::string>& bodies) {
  return crate_sources(skeleton, bodies, {});
}

std::map<std::string, std::string> crate_sources(const Skeleton& skeleton,
                                                 const std::map<std::string, std::string>& bodies,
                                                 const std::map<std::string, std::string>& items) {
  std::map<std::string, std::string> files;
  std::string lib = LIB_HEADER;
  for (const RustModule& m : skeleton.modules) {
    lib += "pub mod " + m.name + ";\n";
    std::string text = "// C: " + comment_text(m.origin.generic_string()) + "\n\n";
    const auto replaced = items.find(m.name);
    // A copy, since bodies are written into it while the skeleton stays as it is. For the key
    // "global parse.c:calls" the body is looked up as "parse.c:calls". If replaced items no longer
    // contain the skeleton's text for that item, its body is not inserted.
    std::string own = replaced != items.end() ? replaced->second : m.items;
    // A global or a macro the model wrote (its id in `bodies`) in place of the skeleton's item.
    for (const RustItem& item : skeleton.items)
      if ((item.kind == RustItem::Kind::global || item.kind == RustItem::Kind::macro) &&
          item.module == m.name)
        if (const auto body = bodies.find(item.key.substr(item.key.find(' ') + 1));
            body != bodies.end())
          if (const size_t at = own.find(item.text); at != std::string::npos)
            own.replace(at, item.text.size(), body->second + "\n");
    text += own;
    for (const std::string& id : m.functions) {
      // Keeps one blank line between functions: the header already ends in two newlines, so a
      // first function directly after it adds none, while one that follows a function ending in a
      // single newline adds the second.
      if (!text.ends_with("\n\n")) text += "\n";
      text += function_text(skeleton, id, bodies);
      if (!text.ends_with("\n")) text += "\n";
    }
    files["src/" + m.name + ".rs"] = std::move(text);
  }
  for (const RustBin& bin : skeleton.bins) {
    std::string text = BIN_HEADER + bin.uses + "\n" + function_text(skeleton, bin.function, bodies);
    if (!text.ends_with("\n")) text += "\n";
    files[bin.path] = std::move(text);
  }
  // Stored last because the loop over the modules adds a `pub mod` line for each.
  files["src/lib.rs"] = std::move(lib);
  return files;
}

}  // namespace tarnwick::project
