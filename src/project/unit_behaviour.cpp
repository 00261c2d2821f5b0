/*
 * Compares a unit's Rust with the C it came from, one C file at a time, and folds the results into
 * one verdict. check_unit_behaviour groups the unit's ids by source file, gathers the options for
 * each file from the sources, inventory, skeleton and crate, and runs the check through
 * check_in_scratch. A file that cannot be read or checked costs only its own functions: they get a
 * not-checked line with the reason, and the loop goes on. verdict_of then reduces the collected
 * lines to a status and a joined text.
 */
#include "project/unit_behaviour.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <optional>

namespace tarnwick::project {
namespace fs = std::filesystem;
namespace {

// The pointer goes into `inventory`, so it holds only while that lives unchanged; null when the id
// is no function's, such as a global's.
const Function* function_by_id(const Inventory& inventory, const std::string& id) {
  for (const Function& f : inventory.functions)
    if (f.id == id) return &f;
  return nullptr;
}

}  // namespace

std::vector<fs::path> files_to_link(const Inventory& inventory, const fs::path& file) {
  std::map<std::string, fs::path> defined_in;
  for (const Function& f : inventory.functions) defined_in[f.id] = f.origin.file;
  for (const Global& g : inventory.globals) defined_in[g.id] = g.origin.file;
  // Starting with `file` itself keeps it out of the result and ends cycles: when a.c calls into
  // b.c and b.c back into a.c, the answer for a.c is just b.c.
  std::set<fs::path> done = {file};
  std::vector<fs::path> todo = {file}, linked;
  while (!todo.empty()) {
    const fs::path current = todo.back();
    todo.pop_back();
    // Every function of the file counts, not only those of the unit, because the file is linked
    // whole.
    for (const Function& f : inventory.functions) {
      if (f.origin.file != current) continue;
      std::vector<std::string> used = f.callees;
      used.insert(used.end(), f.globals_used.begin(), f.globals_used.end());
      for (const std::string& id : used) {
        const auto where = defined_in.find(id);
        // An id the inventory does not define, such as a C library function, names no file to add.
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
  // Binary mode keeps the bytes as they are on disk, line endings included. An empty file gives an
  // empty string, not nullopt.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Result<behaviour::Findings> check_in_scratch(const translate::TranslateConfig& config,
                                             const std::string& cargo,
                                             const std::string& original, const std::string& rust,
                                             const behaviour::CheckOptions& options) {
  Result<translate::ScratchCrate> crate = translate::new_scratch_crate(config);
  if (!crate) return crate.failure();
  // The checker is made for this crate, which is declared first and so outlives it.
  Result<translate::Checker> checker = translate::scratch_checker(config, cargo, crate.value());
  if (!checker) return checker.failure();
  return behaviour::check_behaviour(checker.value(), crate.value(), original, rust, options);
}

std::string rust_path(const Skeleton& skeleton, const std::string& id) {
  // at() throws for an id the skeleton lacks, so callers must pass one it holds.
  const RustFunction& rust = skeleton.functions.at(id);
  return rust.module + "::" + rust.rust_name;
}

std::map<std::string, std::string> rust_types(const Skeleton& skeleton) {
  std::map<std::string, std::string> out;
  // The C name is what follows the last colon of the key. Without a colon, rfind gives npos, and
  // npos + 1 wraps to 0, so the whole key is the name.
  for (const RustItem& item : skeleton.items)
    if (item.kind == RustItem::Kind::type)
      out.emplace(item.key.substr(item.key.rfind(':') + 1), item.module + "::" + item.rust_name);
  return out;
}

std::vector<std::string> compile_args(const ProjectSources& sources, const fs::path& file) {
  // Paths compare by their spelling: "./a.c" does not match "a.c". A file not listed gets no
  // arguments.
  for (const SourceFile& s : sources.files)
    if (s.path == file) return s.args;
  return {};
}

BehaviourVerdict check_unit_behaviour(const UnitToCheck& unit,
                                      const behaviour::CheckOptions& options) {
  const Inventory& inventory = *unit.inventory;
  const auto lib = unit.crate->find("src/lib.rs");
  if (lib == unit.crate->end()) return {UnitStatus::not_checked, "the crate has no lib.rs"};

  // The unit's functions by the file they come from: each file is one check.
  std::map<fs::path, std::vector<const Function*>> by_file;
  // Ids that are not functions drop out here. If none is left, no file is checked and verdict_of
  // gets an empty list.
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
    // A fresh copy for each file, so that the names, paths and link files appended below do not
    // carry over to the next one.
    behaviour::CheckOptions o = options;
    o.stop = unit.config->stop;
    o.source_dir = path.parent_path();
    o.c_args = compile_args(*unit.sources, file);
    for (const fs::path& other : files_to_link(inventory, file))
      o.c_link.push_back(unit.sources->root / other);
    // lib.rs is left out because its text goes to the check separately, as the `rust` argument.
    for (const auto& [name, text] : *unit.crate)
      if (name != "src/lib.rs") o.rust_files[name] = text;
    o.rust_types = rust_types(*unit.skeleton);
    // The check knows a function by its C name, while the skeleton is looked up by id, so both are
    // needed here.
    for (const Function* f : functions) {
      o.only.push_back(f->name);
      o.rust_paths[f->name] = rust_path(*unit.skeleton, f->id);
    }
    Result<behaviour::Findings> checked =
        check_in_scratch(*unit.config, unit.cargo, *original, lib->second, o);
    if (!checked) {
      failed(checked.error());
      continue;
    }
    behaviour::Findings& found = checked.value();
    // A check can succeed and still report no function; its first note, or else its summary, then
    // becomes the reason for each.
    if (found.report.functions.empty()) {
      failed(found.report.notes.empty() ? found.report.summary : found.report.notes.front());
      continue;
    }
    // A function the reading did not find in its file still gets its line.
    for (const Function* f : functions)
      if (std::none_of(found.report.functions.begin(), found.report.functions.end(),
                       [&](const behaviour::FunctionReport& l) { return l.name == f->name; }))
        lines.push_back(behaviour::not_checked(
            f->name, "the check did not find it among the functions " + file.string() +
                         " defines (" + found.report.summary + ")"));
    // The lines are moved out only now, since the search above still reads their names.
    for (behaviour::FunctionReport& line : found.report.functions) lines.push_back(std::move(line));
  }
  return verdict_of(lines);
}

BehaviourVerdict verdict_of(const std::vector<behaviour::FunctionReport>& lines) {
  BehaviourVerdict verdict;
  // Without this return an empty list would count as agreement, since every_one_agrees starts
  // true.
  if (lines.empty()) return {UnitStatus::not_checked, "none of its functions was found"};
  bool every_one_agrees = true, one_differs = false;
  for (const behaviour::FunctionReport& l : lines) {
    every_one_agrees = every_one_agrees && l.status == behaviour::FunctionReport::Status::agrees;
    one_differs = one_differs || l.status == behaviour::FunctionReport::Status::differs;
    verdict.line += (verdict.line.empty() ? "" : "; ") + l.line;
  }
  // A difference outweighs all else: agrees, not checked and differs together give differs, while
  // agrees and not checked give not_checked.
  verdict.status = one_differs        ? UnitStatus::differs
                   : every_one_agrees ? UnitStatus::agrees
                                      : UnitStatus::not_checked;
  return verdict;
}

}  // namespace tarnwick::project
