#include "project/run.h"

#include <algorithm>
#include <system_error>

#include "platform/files.h"
#include "project/data_units.h"
#include "project/estimate.h"
#include "project/macro_units.h"
#include "project/unit_request.h"
#include "project/project.h"
#include "project/skeleton_fix.h"
#include "project/state.h"
#include "project/unit_work.h"
#include "project/units.h"
#include "translate/fix_loop.h"
#include "translate/rust_names.h"
#include "translate/scratch.h"

namespace tarnwick::project {

namespace fs = std::filesystem;

namespace {

// A name for the Rust module of the file `file` ("parser.py" gives "parser_py"), unique among
// `taken`.
std::string module_for_file(const std::string& file, std::set<std::string>& taken) {
  std::string name = translate::rust_word(fs::path(file).filename().string());
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) name = "m_" + name;
  std::string unique = name;
  for (int n = 2; taken.contains(unique); ++n) unique = name + "_" + std::to_string(n);
  taken.insert(unique);
  return unique;
}

std::string skeleton_text(const std::map<std::string, std::string>& files) {
  std::string all;
  for (const auto& [path, text] : files) all += path + "\n" + text + "\n";
  return all;
}

// The output crate's package name: the source folder's name as a Rust name.
std::string package_name(const fs::path& source_dir) {
  std::string name = translate::rust_word(source_dir.filename().string());
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) name = "translated_" + name;
  return name;
}

// Whether `inner` is `outer` or inside it.
bool within(const fs::path& inner, const fs::path& outer) {
  const fs::path rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

bool carries_on(Step step) { return step == Step::work || step == Step::merge; }

// Where the run reads and writes, and what its output folder held.
struct Place {
  fs::path out;
  fs::path source;
  fs::path source_dir;
  StateRead previous;
  bool same = false;  // the folder holds this project's run, which is carried on
};

// Whether a worker or the merge may carry on the plan `state`: a hosted plan sends the code
// out, so it needs the caller's own --hosted, whatever the state (a shared file) says.
Status hosted_allowed(const RunState& state, const RunOptions& options, const fs::path& out) {
  if (state.mode != Mode::hosted || options.mode == Mode::hosted) return ok_status();
  return Failure{"The run in " + out.string() +
                 " was planned for the hosted model, which sends its code to the hosted service; "
                 "to allow that from this machine, give --hosted."};
}

// A worker's or the merge's place: the planned run in the output folder, and its source.
Result<Place> planned_place(const RunOptions& options, const fs::path& out) {
  std::error_code ec;
  Place place{out, {}, {}, {}, true};
  if (Status s = check_output_folder(out); !s) return s.failure();
  Result<RunState> planned = planned_state(out);
  if (!planned) return planned.failure();
  if (Status s = hosted_allowed(planned.value(), options, out); !s) return s.failure();
  place.previous.kind = StateRead::Kind::read;
  place.previous.state = std::move(planned.value());
  place.source = place.previous.state.source;
  if (!fs::exists(place.source, ec))
    return Failure{"The planned source " + place.source.string() +
                   " is not there; every machine that works on the run needs it at that path."};
  place.source_dir = fs::is_directory(place.source, ec) ? place.source : place.source.parent_path();
  return place;
}

// A local run's or a plan's place: the source, and an output folder that is new, empty, or
// holds this project's run (another's only when forced).
Result<Place> new_place(const RunOptions& options, const fs::path& out) {
  std::error_code ec;
  Place place;
  place.out = out;
  place.source = fs::weakly_canonical(fs::absolute(options.source, ec), ec);
  if (!fs::exists(place.source, ec))
    return Failure{"No such folder or file: " + options.source.string()};
  place.source_dir = fs::is_directory(place.source, ec) ? place.source : place.source.parent_path();
  if (fs::is_directory(place.source, ec) && within(out, place.source_dir))
    return Failure{"The output folder " + out.string() + " is inside the source folder " +
                   place.source_dir.string() + "; pick one outside it."};
  if (fs::exists(out, ec) && !fs::is_directory(out, ec))
    return Failure{"The output folder " + out.string() + " is a file."};
  const StateRead& previous = place.previous = read_state(out);
  place.same =
      previous.kind == StateRead::Kind::read && previous.state.source == place.source.string();
  if (!place.same && !options.force) {
    if (previous.kind == StateRead::Kind::refused) return Failure{previous.error};
    if (previous.kind == StateRead::Kind::read)
      return Failure{"The output folder " + out.string() + " holds the run of another project (" +
                     previous.state.source + "). Pick another folder, or force it to start over."};
    if (previous.kind == StateRead::Kind::damaged)
      return Failure{"The output folder " + out.string() +
                     " holds a run whose state cannot be read (" + previous.error +
                     "). Pick another folder, or force it to start over."};
    if (fs::exists(out, ec) && !fs::is_empty(out, ec))
      return Failure{"The output folder " + out.string() +
                     " is not empty and holds no run. Pick an empty or new folder, or force it."};
  }
  // A folder carried on, or written into afresh, is checked before anything is read or
  // written in it; another run's things are removed instead (later), never through a link.
  if (place.same || previous.kind == StateRead::Kind::none)
    if (Status s = check_output_folder(out); !s) return s.failure();
  return place;
}

// The stage that checks the output folder and the source.
Result<Place> check_place(const RunOptions& options, Step step) {
  std::error_code ec;
  if (options.out.empty()) return Failure{"Give an output folder."};
  const fs::path out = fs::weakly_canonical(fs::absolute(options.out, ec), ec);
  return carries_on(step) ? planned_place(options, out) : new_place(options, out);
}

// How the plan asks: a worker and the merge as the plan said, whatever their own options; the
// cargo every unit is checked with, and the key of a hosted run that asks.
Status take_model(RunPlan& plan, Run& run, const Place& place, Step step) {
  const RunOptions& options = run.options;
  plan.config = options.config;
  plan.config.stop = &run.halt;
  plan.config.on_progress = nullptr;
  plan.out = place.out;
  plan.mode = carries_on(step) ? place.previous.state.mode : options.mode;
  plan.model = plan.mode == Mode::local ? options.config.local_model : options.config.hosted_model;
  if (carries_on(step) && !place.previous.state.model.empty())
    plan.model = place.previous.state.model;
  plan.limits = settings::limits_of(options.limits, plan.model);
  const std::optional<std::string> cargo =
      options.config.find_cargo ? options.config.find_cargo() : translate::find_cargo();
  if (!cargo)
    return Failure{"Rust is not installed, and every unit is checked with cargo. Install it from " +
                   std::string(translate::RUST_INSTALLER_SITE) + " and run again."};
  plan.cargo = *cargo;
  if (plan.mode == Mode::hosted && step != Step::merge) {
    Result<std::string> key = translate::hosted_key(options.config);
    if (!key) return key.failure();
    plan.key = std::move(key.value());
  }
  return ok_status();
}

// The stage that lays out the inventory, the skeleton and the units of `sources`.
void lay_out(RunPlan& plan, ProjectSources sources) {
  plan.sources = std::move(sources);
  plan.inventory = read_inventory(plan.sources);
  std::vector<Unit> units = make_units(plan.inventory);
  plan.skeleton = make_skeleton(plan.inventory, units);
  plan.units = with_macro_units(with_data_units(std::move(units), plan.inventory, plan.skeleton),
                                plan.inventory, plan.skeleton);
  plan.unit_language.assign(plan.units.size(), "c");
  // A C file that did not parse has no items: it is a unit of its own, failed with the error.
  for (const FileReading& f : plan.inventory.files)
    if (!f.error.empty()) {
      plan.units.push_back({f.file.generic_string(), {}, f.file.generic_string(), {}});
      plan.unit_language.push_back("c");
    }
  std::set<std::string> taken;
  for (const RustModule& m : plan.skeleton.modules) taken.insert(m.name);
  for (const SourceFile& f : plan.sources.files) {
    if (f.language == "c") continue;
    const std::string file = f.path.generic_string();
    plan.units.push_back({file, {}, file, {}});
    plan.unit_language.push_back(f.language);
    plan.file_modules[file] = module_for_file(file, taken);
  }
}

// The stage that leaves out what the user chose (files relative to the root, or function ids):
// those functions go from their units, and a unit left with none is never sent. A unit of data
// or of a shared macro is asked for only for the units that use it: when every one of them is
// left out, so is it (one that no unit uses is still asked for, its data kept).
void leave_out(RunPlan& plan, const std::vector<std::string>& chosen) {
  const std::set<std::string> out(chosen.begin(), chosen.end());
  std::set<std::string> ids, functions;
  for (const Function& f : plan.inventory.functions) {
    functions.insert(f.id);
    if (out.contains(f.id) || out.contains(f.origin.file.generic_string())) ids.insert(f.id);
  }
  plan.left_out.assign(plan.units.size(), false);
  for (std::size_t u = 0; u < plan.units.size(); ++u) {
    Unit& unit = plan.units[u];
    if (unit.ids.empty()) {
      plan.left_out[u] = out.contains(unit.file);
      continue;
    }
    std::erase_if(unit.ids, [&](const std::string& id) { return ids.contains(id); });
    plan.left_out[u] = unit.ids.empty();
  }
  if (out.empty()) return;
  // Such a unit comes before its users: from the last one back, each sees its users settled.
  for (std::size_t u = plan.units.size(); u-- > 0;) {
    const std::vector<std::string>& own = plan.units[u].ids;
    if (own.empty() ||
        std::any_of(own.begin(), own.end(), [&](const auto& id) { return functions.contains(id); }))
      continue;
    bool used = false, sent_to = false;
    for (std::size_t v = u + 1; v < plan.units.size(); ++v) {
      const std::vector<int>& callees = plan.units[v].callees;
      if (std::find(callees.begin(), callees.end(), static_cast<int>(u)) == callees.end())
        continue;
      used = true;
      sent_to = sent_to || !plan.left_out[v];
    }
    plan.left_out[u] = used && !sent_to;
  }
}

// The stage that reconciles the state: the previous run's when it is this project's, else a
// new one (another run's state, crate and report go: none of its files would fit this one); a
// worker's and the merge's must be of the project as it is now. A local run and a plan record
// their mode, model and units, and write the state.
Status reconcile_state(RunPlan& plan, const Run& run, const Place& place, Step step) {
  if (place.same) {
    plan.state = place.previous.state;
  } else {
    if (place.previous.kind != StateRead::Kind::none)
      for (const char* part : {STATE_DIR, "src", "REPORT.md", "report.json"})
        if (Status s = platform::remove_beneath(place.out, part); !s) return s.failure();
    plan.state = RunState{};
    plan.state.source = place.source.string();
    plan.state.run_id = new_run_id();
  }
  const std::string skeleton_hash = content_hash(skeleton_text(crate_sources(plan.skeleton, {})));
  std::vector<std::string> unit_names;
  for (const Unit& unit : plan.units) unit_names.push_back(unit.name);
  if (carries_on(step) &&
      (plan.state.skeleton_hash != skeleton_hash || plan.state.units != unit_names))
    return Failure{"The source " + place.source.string() +
                   " changed since the run was planned; plan it again: tarnwick project plan " +
                   place.source.string() + " --out " + place.out.string()};
  if (plan.state.skeleton_hash != skeleton_hash) {
    plan.state.skeleton_hash = skeleton_hash;
    plan.state.skeleton_status = SkeletonStatus::pending;
    plan.state.module_fixes.clear();
    plan.state.broken_modules.clear();
  }
  for (RustModule& m : plan.skeleton.modules)
    if (auto it = plan.state.module_fixes.find(m.name); it != plan.state.module_fixes.end())
      m.items = it->second;
  for (const auto& [module, errors] : plan.state.broken_modules) plan.broken.insert(module);
  if (carries_on(step)) return ok_status();
  plan.state.mode = plan.mode;
  plan.state.model = plan.model;
  plan.state.units = unit_names;
  plan.state.left_out = run.options.left_out;
  if (Status s = platform::make_dirs(place.out); !s)
    return Failure{"Could not create the output folder " + place.out.string() + ": " + s.error()};
  if (Status s = write_state(place.out, plan.state); !s) return write_stopped(s.error());
  return ok_status();
}

// The stage that fixes the skeleton when it has not been, and records how in the state. False
// when the run was stopped during it.
Result<bool> fix_the_skeleton(RunPlan& plan, Run& run) {
  if (plan.state.skeleton_status != SkeletonStatus::pending) return true;
  if (!plan.skeleton.modules.empty()) {
    SkeletonFixing how;
    how.config = &plan.config;
    how.cargo = plan.cargo;
    // A fix answers with the module's items, about as long as what it was sent.
    how.ask = [&](const std::string& system, const std::string& user) {
      return ask_within_budget(plan, run, system, user,
                               answer_limit(user, tokens_of(system) + tokens_of(user), plan.limits),
                               tokens_of(user));
    };
    Result<SkeletonFixed> fixed = fix_skeleton(plan.skeleton, how);
    if (!fixed && run.halted()) return false;
    if (!fixed) return fixed.failure();
    plan.state.module_fixes = fixed.value().fixes;
    plan.state.broken_modules = fixed.value().broken;
    plan.state.tokens_in += fixed.value().tokens_in;
    plan.state.tokens_out += fixed.value().tokens_out;
    for (const auto& [module, errors] : fixed.value().broken) plan.broken.insert(module);
  }
  plan.state.skeleton_status = plan.broken.empty() ? SkeletonStatus::compiles
                                                   : SkeletonStatus::compiles_without_some_modules;
  if (Status s = write_state(plan.out, plan.state); !s) return write_stopped(s.error());
  return true;
}

// The stage that prepares every unit and takes the records of those finished before whose C
// and signatures are unchanged: they are done already. Answers how many those are.
Result<int> load_finished(RunPlan& plan, Run& run, bool same) {
  Result<std::map<std::string, UnitRecord>> before =
      same ? read_units(plan.out) : std::map<std::string, UnitRecord>{};
  if (!before) return before.failure();
  std::vector<UnitRecord> records(plan.units.size());
  std::vector<Phase> phases(plan.units.size(), Phase::waiting);
  int done_before = 0;
  for (size_t u = 0; u < plan.units.size(); ++u) {
    plan.prepared.push_back(prepare_unit(plan, static_cast<int>(u)));
    const auto it = before.value().find(plan.units[u].name);
    const std::optional<UnitRecord> old =
        it == before.value().end() ? std::nullopt : std::optional<UnitRecord>(it->second);
    records[u] = plan.prepared.back().record;
    if (plan.left_out[u]) {
      records[u].reason = "left out";
      phases[u] = Phase::done;
    } else if (still_holds(old, plan.prepared.back().record)) {
      records[u] = *old;
      phases[u] = Phase::done;
      ++done_before;
    }
  }
  run.progress.reset(std::move(records), std::move(phases));
  return done_before;
}

// The stage that writes the crate as it stands, with the scratch crate's manifest and lock file
// under the project's own name (its library named as the check crates' when it has bins).
Status write_first_crate(const RunPlan& plan, Run& run, const fs::path& source_dir) {
  std::map<std::string, std::string> files = run.progress.output_crate(plan);
  const std::string name = package_name(source_dir);
  for (const auto& [path, text] :
       {std::pair<std::string, std::string_view>{"Cargo.toml", translate::SCRATCH_CARGO_TOML},
        {"Cargo.lock", translate::SCRATCH_CARGO_LOCK}}) {
    std::string t(text);
    t.replace(t.find("checkproj"), 9, name);
    files[path] = t;
  }
  // A bin names the library as the check crates do (project::LIBRARY_NAME).
  if (!plan.skeleton.bins.empty())
    files["Cargo.toml"] += "\n[lib]\nname = \"" + std::string(LIBRARY_NAME) + "\"\n";
  if (Status s = run.progress.write_output(plan, files); !s) return write_stopped(s.error());
  return ok_status();
}

}  // namespace

Result<RunState> planned_state(const fs::path& out) {
  const StateRead planned = read_state(out);
  const std::string plan_it = "Plan it first: tarnwick project plan SRC --out " + out.string();
  if (planned.kind == StateRead::Kind::none)
    return Failure{"The folder " + out.string() + " holds no planned run. " + plan_it + "."};
  if (planned.kind == StateRead::Kind::refused) return Failure{planned.error};
  if (planned.kind == StateRead::Kind::damaged)
    return Failure{"The folder " + out.string() + " holds a run whose state cannot be read (" +
                   planned.error + "). " + plan_it + " --force."};
  if (planned.state.skeleton_status == SkeletonStatus::pending || planned.state.units.empty())
    return Failure{"The run in " + out.string() + " was not planned to the end. " + plan_it + "."};
  return planned.state;
}

Result<Opened> open_run(Run& run, Step step) {
  Result<Place> place = check_place(run.options, step);
  if (!place) return place.failure();
  Result<ProjectSources> found = find_sources(place.value().source);
  if (!found) return found.failure();
  // Only a source file's own folder tree is the source's: a compilation database's root may
  // hold other things, the output folder among them.
  if (!carries_on(step))
    for (const SourceFile& f : found.value().files)
      if (const fs::path folder = (found.value().root / f.path).parent_path();
          within(place.value().out, folder))
        return Failure{"The output folder " + place.value().out.string() +
                       " is inside the source folder " + folder.string() +
                       "; pick one outside it."};
  Opened opened;
  RunPlan& plan = opened.plan;
  if (Status s = take_model(plan, run, place.value(), step); !s) return s.failure();
  plan.price = run_price(plan.mode, plan.model, run.options.prices);
  run.spending.limit(run.options.budget, plan.price);
  lay_out(plan, std::move(found.value()));
  leave_out(plan, carries_on(step) ? place.value().previous.state.left_out : run.options.left_out);
  if (Status s = reconcile_state(plan, run, place.value(), step); !s) return s.failure();
  Result<bool> fixed = fix_the_skeleton(plan, run);
  if (!fixed) return fixed.failure();
  if (!fixed.value()) {
    opened.stopped = true;
    return opened;
  }
  plan.index = index_of(plan.inventory, plan.skeleton);
  Result<int> done = load_finished(plan, run, place.value().same);
  if (!done) return done.failure();
  opened.done_before = done.value();
  std::vector<bool> send(plan.units.size());
  for (std::size_t u = 0; u < plan.units.size(); ++u)
    send[u] = run.progress.phase(u) == Phase::waiting;
  plan.estimate = estimate_run(plan, send, plan.price);
  for (bool left : plan.left_out) plan.estimate.left_out += left;
  if (!carries_on(step) && !plan.state.first_estimate) {
    plan.state.first_estimate = plan.estimate;
    plan.state.first_estimate->sent.clear();
    if (Status s = write_state(plan.out, plan.state); !s) return write_stopped(s.error());
  }
  if (!carries_on(step))
    if (Status s = write_first_crate(plan, run, place.value().source_dir); !s) return s.failure();
  run.tell(planned_event(plan, run.progress, opened.done_before));
  return opened;
}

Result<RunSummary> with_opened_run(
    const RunOptions& options, const std::function<void(const RunEvent&)>& on_event, Step step,
    const std::function<Result<RunSummary>(const RunPlan& plan, Run& run)>& then) {
  Run run{options, on_event};
  const Result<Opened> opened = open_run(run, step);
  if (!opened) return opened.failure();
  if (!opened.value().stopped) return then(opened.value().plan, run);
  RunSummary summary;
  summary.total = static_cast<int>(opened.value().plan.units.size());
  summary.stopped = true;
  run.tell(finished_event(summary.total, 0, true));
  return summary;
}

Result<ProjectPreview> preview_project(const RunOptions& options, bool reckon) {
  std::error_code ec;
  const fs::path source = fs::weakly_canonical(fs::absolute(options.source, ec), ec);
  if (!fs::exists(source, ec)) return Failure{"No such folder or file: " + options.source.string()};
  Result<ProjectSources> found = find_sources(source);
  if (!found) return found.failure();
  RunPlan plan;
  lay_out(plan, std::move(found.value()));
  ProjectPreview preview;
  for (const SourceFile& f : plan.sources.files) preview.files.push_back(f.path.generic_string());
  for (const Function& f : plan.inventory.functions)
    preview.functions.emplace_back(f.id, f.origin.file.generic_string());
  preview.units = plan.units;
  if (!reckon) return preview;
  plan.config = options.config;
  plan.mode = options.mode;
  plan.model = plan.mode == Mode::local ? options.config.local_model : options.config.hosted_model;
  plan.price = run_price(plan.mode, plan.model, options.prices);
  leave_out(plan, options.left_out);
  plan.index = index_of(plan.inventory, plan.skeleton);
  for (std::size_t u = 0; u < plan.units.size(); ++u)
    plan.prepared.push_back(prepare_unit(plan, static_cast<int>(u)));
  std::vector<bool> send(plan.units.size());
  for (std::size_t u = 0; u < plan.units.size(); ++u) send[u] = !plan.left_out[u];
  preview.estimate = estimate_run(plan, send, plan.price);
  for (bool left : plan.left_out) preview.estimate.left_out += left;
  return preview;
}

}  // namespace tarnwick::project
