/*
 * Picks Rust names for the inventory's types, constants, globals and functions and records them by
 * C name, position or id. Crate-wide values are named first from one shared set; each file's own
 * values follow and must avoid both that set and their module's names, so the order of the loops
 * matters.
 */
#include "project/skeleton_builder.h"

#include "translate/rust_names.h"

namespace tarnwick::project {

std::string bare(const std::string& name) {
  return std::string(translate::bare_name(name));
}

std::string unique(const std::string& base, std::set<std::string>& taken,
                   const std::set<std::string>* also) {
  std::string name = base;
  // Names are compared bare, since r#type and type are one identifier in Rust. A taken r#type
  // becomes type_2, which is no keyword and needs no prefix. The names in also are avoided but
  // never added to.
  for (int n = 2; taken.count(bare(name)) || (also && also->count(bare(name))); ++n)
    name = bare(base) + "_" + std::to_string(n);
  taken.insert(bare(name));
  return name;
}

void SkeletonBuilder::name_items() {
  std::set<std::string> taken_types;
  for (const TypeDecl& t : inv_.types) {
    TypeInfo info{&t, modules_[module_for(t.origin.file)].name, {}};
    info.rust = unique(translate::rust_type_name(t.name), taken_types);
    // The size is read before the push below, so it is the index info will get.
    types_by_name_[t.name].push_back(types_.size());
    types_.push_back(info);
  }
  for (size_t i = 0; i < inv_.constants.size(); ++i) {
    const Constant& k = inv_.constants[i];
    constants_.push_back(unique(translate::rust_identifier(k.name), crate_values_));
    constants_by_name_[k.name].push_back(i);
    patterns_.insert(bare(constants_.back()));
  }
  for (const Global& g : inv_.globals)
    if (!file_private(g)) {
      globals_[g.id] = unique(translate::rust_identifier(g.name), crate_values_);
      patterns_.insert(bare(globals_[g.id]));
    }
  // A name several files define externally is each file's own, as a static one is.
  const auto own_name = [](const Function& f) {
    return file_private(f) || (!f.is_static && f.id != f.name);
  };
  for (const Function& f : inv_.functions)
    if (!own_name(f))
      functions_[f.id] = unique(translate::rust_identifier(f.name), crate_values_);
  for (const Global& g : inv_.globals)
    if (file_private(g)) {
      globals_[g.id] = unique(translate::rust_identifier(g.name),
                              modules_[module_for(g.origin.file)].local, &crate_values_);
      patterns_.insert(bare(globals_[g.id]));
    }
  for (const Function& f : inv_.functions)
    if (own_name(f))
      functions_[f.id] = unique(translate::rust_identifier(f.name),
                                modules_[module_for(f.origin.file)].local, &crate_values_);
}

}  // namespace tarnwick::project
