#include "project/unit_behaviour.h"

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <optional>

namespace tarnwick::project {
namespace fs = std::filesystem;
namespace {

const Function* function_by_id(const Inventory& inventory, const std::string& id) {
  for (const Function& f : inventory.functions)
    if (f.id == id) return &f;
  return nullptr;
}

// The source files the C of `file` needs to link: those that define a function or a global it
// uses, and theirs in turn. Headers are compiled where they are included.
std::vector<fs::path> files_to_link(const Inventory& inventory, const fs::path& file) {
  std::map<std::string, fs::path> defined_in;
  for (const Function& f : inventory.functions) defined_in[f.id] = f.origin.file;
  for (const Global& g : inventory.globals) defined_in[g.id] = g.origin.file;
  std::set<fs::path> done = {file};
  std::vector<fs::path> todo = {file}, linked;
  while (!todo.empty()) {
    const fs::path current = todo.back();
    todo.pop_back();
    for (const Function& f : inventory.functions) {
      if (f.origin.file != current) continue;
      std::vector<std::string> used = f.callees;
      used.insert(used.end(), f.globals_used.begin(), f.globals_used.end());
      for (const std::string& id : used) {
        const auto where = defined_in.find(id);
        if (where == defined_in.end() || where->second.extension() == ".h") continue;
        if (done.insert(where->second).second) {
          todo.push_back(where->second);
          linked.push_back(where->second);
        }
      }
    }
  }
  return linked;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

BehaviourVerdict check_unit_behaviour(const UnitToCheck& unit,
                                      const behaviour::CheckOptions& options) {
  const Inventory& inventory = *unit.inventory;
  const auto lib = unit.crate->find("src/lib.rs");
  if (lib == unit.crate->end()) return {UnitStatus::not_checked, "the crate has no lib.rs"};

  // The unit's functions by the file they come from: each file is one check.
  std::map<fs::path, std::vector<const Function*>> by_file;
  for (const std::string& id : unit.ids)
    if (const Function* f = function_by_id(inventory, id)) by_file[f->origin.file].push_back(f);

  std::vector<behaviour::FunctionReport> lines;
  for (const auto& entry : by_file) {
    const fs::path& file = entry.first;
    const std::vector<const Function*>& functions = entry.second;
    const fs::path path = unit.sources->root / file;
    const auto failed = [&](const std::string& why) {
      for (const Function* f : functions) lines.push_back(behaviour::not_checked(f->name, why));
    };
    const std::optional<std::string> original = read_text(path);
    if (!original) {
      failed("its C file could not be read");
      continue;
    }
    behaviour::CheckOptions o = options;
    o.stop = unit.config->stop;
    o.source_dir = path.parent_path();
    o.c_args.clear();
    for (const SourceFile& s : unit.sources->files)
      if (s.path == file) o.c_args = s.args;
    for (const fs::path& other : files_to_link(inventory, file))
      o.c_link.push_back(unit.sources->root / other);
    for (const auto& [name, text] : *unit.crate)
      if (name != "src/lib.rs") o.rust_files[name] = text;
    for (const Function* f : functions) {
      o.only.push_back(f->name);
      const RustFunction& rust = unit.skeleton->functions.at(f->id);
      o.rust_paths[f->name] = rust.module + "::" + rust.rust_name;
    }
    Result<translate::ScratchCrate> crate = translate::new_scratch_crate(*unit.config);
    if (!crate) {
      failed(crate.error());
      continue;
    }
    Result<translate::Checker> checker =
        translate::scratch_checker(*unit.config, unit.cargo, crate.value());
    if (!checker) {
      failed(checker.error());
      continue;
    }
    behaviour::Findings found =
        behaviour::check_behaviour(checker.value(), crate.value(), *original, lib->second, o);
    if (found.report.functions.empty())
      failed(found.report.notes.empty() ? found.report.summary : found.report.notes.front());
    for (behaviour::FunctionReport& line : found.report.functions) lines.push_back(std::move(line));
  }

  BehaviourVerdict verdict;
  if (lines.empty()) return {UnitStatus::not_checked, "none of its functions was found"};
  bool every_one_agrees = true, one_differs = false;
  for (const behaviour::FunctionReport& l : lines) {
    every_one_agrees = every_one_agrees && l.status == behaviour::FunctionReport::Status::agrees;
    one_differs = one_differs || l.status == behaviour::FunctionReport::Status::differs;
    verdict.line += (verdict.line.empty() ? "" : "; ") + l.line;
  }
  verdict.status = one_differs        ? UnitStatus::differs
                   : every_one_agrees ? UnitStatus::agrees
                                      : UnitStatus::not_checked;
  return verdict;
}

}  // namespace tarnwick::project
