/*
 * Checks translated C functions against their originals as one program, so that sequences of calls
 * spanning several units can be judged. check_apis picks the compiled units whose stored verdicts
 * no longer stand and hands them to the check set in the run's options. check_project_apis joins
 * the C files of such a project into one check and turns its report into verdicts per API and per
 * unit. Verdicts are stored with a digest of the C and Rust they were reached on, by which a later
 * call tells whether they still stand.
 */
#include "project/api_check.h"

#include <algorithm>
#include <set>

#include "project/unit_behaviour.h"

namespace tarnwick::project {
namespace fs = std::filesystem;
namespace {

// Whether a unit with `status` compiled: its functions are the crate's own.
bool compiled(UnitStatus status) {
  return status == UnitStatus::translated || status == UnitStatus::agrees ||
         status == UnitStatus::differs || status == UnitStatus::not_checked;
}

// The project's functions to check: by C name, the first of that name, and the C files they
// come from in order (headers are read where they are included).
struct Members {
  // The pointers lead into the project's inventory, which must outlive this.
  std::map<std::string, const Function*> by_name;
  std::vector<fs::path> files;
};

Members members_of(const ProjectToCheck& project) {
  std::map<std::string, const Function*> by_id;
  for (const Function& f : project.inventory->functions) by_id[f.id] = &f;
  Members m;
  for (const auto& [unit, ids] : project.units)
    for (const std::string& id : ids) {
      const auto f = by_id.find(id);
      if (f == by_id.end() || f->second->origin.file.extension() == ".h") continue;
      // emplace keeps the first function of a name. When a.c and b.c both have an `init`, only
      // that of the unit that sorts first is checked, yet both files are listed.
      m.by_name.emplace(f->second->name, f->second);
      if (std::find(m.files.begin(), m.files.end(), f->second->origin.file) == m.files.end())
        m.files.push_back(f->second->origin.file);
    }
  return m;
}

// The check's options for all of `m`'s files as one program: the first as the original, the
// others beside it, and the files they call into linked.
behaviour::CheckOptions options_for(const ProjectToCheck& project, const Members& m,
                                    behaviour::CheckOptions o) {
  // `m.files` must not be empty; check_project_apis returns early when it is.
  const fs::path& root = project.sources->root;
  o.stop = project.config->stop;
  o.source_dir = (root / m.files.front()).parent_path();
  o.c_args = compile_args(*project.sources, m.files.front());
  for (size_t k = 1; k < m.files.size(); ++k)
    o.more_sources.push_back({root / m.files[k], compile_args(*project.sources, m.files[k])});
  // Starts with the checked files, so that none of them is given again for linking. A helper file
  // that two of them call is linked once.
  std::set<fs::path> taken(m.files.begin(), m.files.end());
  for (const fs::path& file : m.files)
    for (const fs::path& other : files_to_link(*project.inventory, file))
      if (taken.insert(other).second) o.c_link.push_back(root / other);
  // src/lib.rs is left out because it goes to check_in_scratch as an argument of its own.
  for (const auto& [name, text] : *project.crate)
    if (name != "src/lib.rs") o.rust_files[name] = text;
  o.rust_types = rust_types(*project.skeleton);
  for (const auto& [name, f] : m.by_name) {
    o.only.push_back(name);
    o.rust_paths[name] = rust_path(*project.skeleton, f->id);
  }
  return o;
}

}  // namespace

ApiCheck check_project_apis(const ProjectToCheck& project,
                            const behaviour::CheckOptions& options) {
  ApiCheck out;
  const Members m = members_of(project);
  const auto lib = project.crate->find("src/lib.rs");
  if (m.files.empty() || lib == project.crate->end()) {
    out.note = "no unit of a C file compiled";
    return out;
  }
  const std::optional<std::string> original = read_text(project.sources->root / m.files.front());
  if (!original) {
    out.note = m.files.front().string() + " could not be read";
    return out;
  }
  Result<behaviour::Findings> found = check_in_scratch(
      *project.config, project.cargo, *original, lib->second, options_for(project, m, options));
  // A check that ran but reported no function also ends here, with its summary as the note.
  if (!found || found.value().report.functions.empty()) {
    out.note = !found ? found.error() : found.value().report.summary;
    return out;
  }
  // Each function's line: its sequence's, for the members of one.
  std::map<std::string, const behaviour::FunctionReport*> line_of;
  for (const behaviour::FunctionReport& line : found.value().report.functions) {
    if (line.members.empty()) {
      // emplace here and assignment below let a sequence win whatever the report's order: if
      // `push` has a line of its own and is also a member of a sequence, it ends at the sequence's
      // line. The pointers lead into `found`, which must stay unchanged while they are used.
      line_of.emplace(line.name, &line);
      continue;
    }
    ApiVerdict api{line.name, {}, {}, verdict_of({line})};
    for (const std::string& name : line.members) {
      line_of[name] = &line;
      const auto f = m.by_name.find(name);
      if (f == m.by_name.end()) continue;
      api.ids.push_back(f->second->id);
      const std::string file = f->second->origin.file.string();
      if (std::find(api.files.begin(), api.files.end(), file) == api.files.end())
        api.files.push_back(file);
    }
    out.apis.push_back(std::move(api));
  }
  for (const auto& [unit, ids] : project.units) {
    std::vector<behaviour::FunctionReport> lines;
    bool in_api = false;
    for (const std::string& id : ids) {
      // Looked up by id, not name: a function whose name was already taken by another is not
      // judged by that other's line.
      const auto f = std::find_if(m.by_name.begin(), m.by_name.end(),
                                  [&](const auto& e) { return e.second->id == id; });
      if (f == m.by_name.end()) continue;
      const auto line = line_of.find(f->first);
      if (line == line_of.end()) continue;
      in_api = in_api || !line->second->members.empty();
      // Three functions of one sequence share its line, which counts once in the unit's verdict.
      const bool seen = std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
        return l.name == line->second->name;
      });
      if (!seen) lines.push_back(*line->second);
    }
    // A unit gets a verdict here only when a sequence takes one of its functions; the verdict then
    // covers the lines of its other functions too.
    if (in_api) out.units[unit] = verdict_of(lines);
  }
  return out;
}

namespace {

// A digest of the C and the Rust of `units` (sorted names) as `records` hold them now.
std::string rust_of_units(const std::vector<std::string>& units,
                          const std::vector<UnitRecord>& records) {
  std::string all;
  for (const std::string& name : units)
    for (const UnitRecord& r : records)
      if (r.name == name) {
        // Status and behaviour stay out of the digest, so storing a verdict doesn't make its own
        // digest stale.
        all += name + "\n" + r.c_hash + "\n";
        for (const auto& [id, item] : r.items) all += id + "\n" + item + "\n";
      }
  return content_hash(all);
}

// Whether the API verdicts `r` holds still stand: each API's units compiled, their Rust as it
// was checked.
bool verdicts_stand(const UnitRecord& r, const std::vector<UnitRecord>& records) {
  if (r.apis.empty()) return false;
  for (const ApiMark& m : r.apis) {
    for (const std::string& name : m.units) {
      const auto member = std::find_if(records.begin(), records.end(),
                                       [&](const UnitRecord& o) { return o.name == name; });
      // One member that is gone or no longer compiles undoes the verdict for the others: if an API
      // spans `a` and `b` and `b` fails, `a` is checked again.
      if (member == records.end() || !compiled(member->status)) return false;
    }
    if (rust_of_units(m.units, records) != m.rust_hash) return false;
  }
  return true;
}

// The APIs of `found` that take a function of `ids`, each with the units of `project` it spans.
std::vector<ApiMark> marks_for(const std::vector<std::string>& ids, const ApiCheck& found,
                               const ProjectToCheck& project,
                               const std::vector<UnitRecord>& records) {
  std::vector<ApiMark> marks;
  for (const ApiVerdict& api : found.apis) {
    const auto takes = [&](const std::vector<std::string>& of) {
      return std::any_of(api.ids.begin(), api.ids.end(), [&](const std::string& id) {
        return std::find(of.begin(), of.end(), id) != of.end();
      });
    };
    if (!takes(ids)) continue;
    ApiMark m{api, {}, {}};
    for (const auto& [unit, unit_ids] : project.units)
      if (takes(unit_ids)) m.units.push_back(unit);  // sorted: the map's order
    // Taken over the units in the order they are stored in, as verdicts_stand digests `m.units`
    // again and another order would give another digest.
    m.rust_hash = rust_of_units(m.units, records);
    marks.push_back(std::move(m));
  }
  return marks;
}

}  // namespace

std::vector<ApiVerdict> check_apis(const RunPlan& plan, Run& run,
                                   const std::map<std::string, std::string>& crate) {
  if (!run.options.behaviour_check || !run.options.check_apis || run.halted()) return {};
  ProjectToCheck project{&plan.sources, &plan.inventory, &plan.skeleton, {},
                         &crate,        &plan.config,    plan.cargo};
  // A snapshot: updates made through run.progress below don't show in it, so the new digests
  // describe the records the check started from.
  const std::vector<UnitRecord> records = run.progress.records();
  // The APIs none of whose units changed keep their verdicts; the rest are checked again.
  std::vector<ApiVerdict> kept;
  // Record `u` belongs to plan unit `u`; the shorter list bounds the loop.
  for (size_t u = 0; u < records.size() && u < plan.units.size(); ++u) {
    if (!compiled(records[u].status)) continue;
    if (!verdicts_stand(records[u], records)) {
      project.units[records[u].name] = plan.units[u].ids;
      continue;
    }
    // An API that spans several units is marked in each of them, and is kept once by name.
    for (const ApiMark& m : records[u].apis)
      if (std::none_of(kept.begin(), kept.end(),
                       [&](const ApiVerdict& a) { return a.name == m.api.name; }))
        kept.push_back(m.api);
  }
  if (project.units.empty()) return kept;
  const ApiCheck found = run.options.check_apis(project);
  // A halt during the check discards its findings before anything is stored.
  if (run.halted()) return {};
  for (size_t u = 0; u < records.size() && u < plan.units.size(); ++u) {
    const auto v = found.units.find(records[u].name);
    if (v == found.units.end()) continue;
    UnitRecord r = records[u];
    r.status = v->second.status;
    r.behaviour = v->second.line;
    r.reason = v->second.status != UnitStatus::agrees ? v->second.line : "";
    r.apis = marks_for(plan.units[u].ids, found, project, records);
    run.progress.done(u, r);
    // A failed save ends the storing, but the verdicts found are still returned.
    if (!save(plan, run, r)) break;
    tell_unit(run, r, static_cast<int>(r.rounds.size()));
  }
  std::vector<ApiVerdict> apis = found.apis;
  apis.insert(apis.end(), kept.begin(), kept.end());
  return apis;
}

}  // namespace tarnwick::project
