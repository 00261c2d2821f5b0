#include "project/unit_work.h"

#include "project/context.h"

#include "base/text.h"
#include "platform/files.h"
#include "project/context.h"
#include "project/crate_check.h"
#include "project/data_units.h"
#include "project/run.h"
#include "translate/fix_loop.h"
#include "translate/prompts.h"

namespace tarnwick::project {
namespace {

using Clock = std::chrono::steady_clock;

std::string prompt_language(const std::string& language) {
  if (language == "cobol") return "COBOL";
  if (language == "go") return "Go";
  if (language == "python") return "Python";
  return "C/C++";
}

std::string joined_c(const RunPlan& plan, const Unit& unit) {
  std::string c;
  for (const std::string& id : unit.ids)
    for (const Function& f : plan.inventory.functions)
      if (f.id == id) c += f.c_text + "\n";
  for (const std::string& id : unit.ids)
    for (const Global& g : plan.inventory.globals)
      if (g.id == id) c += g.c_text + "\n";
  return c;
}

std::string signatures_of(const RunPlan& plan, const Unit& unit) {
  std::string s;
  for (const std::string& id : unit.ids)
    if (auto it = plan.skeleton.functions.find(id); it != plan.skeleton.functions.end())
      s += it->second.signature + ";\n";
    else if (const RustItem* g = global_item(plan.skeleton, id))
      s += g->text;
  return s;
}

// `item` after the comment naming its C origin that the function's stub (or the global's
// skeleton item) has, unless it has it.
std::string with_origin(const std::string& stub, const std::string& signature,
                        const std::string& item) {
  const size_t at = stub.find(signature);
  const std::string comment = at == std::string::npos ? "" : stub.substr(0, at);
  if (comment.empty() || item.starts_with(comment)) return item;
  return comment + item;
}

// The bodies the unit's check compiles beside its own: those of every unit it reaches that
// compiled.
std::map<std::string, std::string> callee_bodies(const RunPlan& plan, const RunProgress& progress,
                                                 int u) {
  std::map<std::string, std::string> bodies;
  for (int c : reachable_units(plan.units, u))
    for (auto& [id, item] : progress.items(c)) bodies[id] = std::move(item);
  return bodies;
}

// How the work on a unit ended: with its record as it stands now, or stopped.
enum class Worked { recorded, stopped };

// A unit stopped part way is pending again: it starts over when the run resumes.
Worked stopped_unit(UnitRecord& r) {
  r.status = UnitStatus::pending;
  r.reason = "stopped";
  r.items.clear();
  return Worked::stopped;
}

// Why the unit cannot be translated: a module it lives in was left out of the crate.
std::optional<std::string> in_broken_module(const RunPlan& plan, const Unit& unit) {
  for (const std::string& id : unit.ids)
    if (auto it = plan.skeleton.functions.find(id);
        it != plan.skeleton.functions.end() && plan.broken.contains(it->second.module))
      return "Its module " + it->second.module + " does not compile, so it was left out:\n" +
             plan.state.broken_modules.at(it->second.module);
  return std::nullopt;
}

// What a C unit's requests and checks are made of.
struct CUnit {
  const Unit& unit;
  std::map<std::string, std::string> bodies;  // of the units it reaches, by function id
  std::string callees;                        // the Rust of the units it calls
  std::set<std::string> names;                // its functions' Rust names
  std::set<std::string> data_names;           // its globals' Rust names (a unit of data)
  std::map<std::string, std::string> id_of;   // Rust name -> function id
  std::string context;
  std::string signatures;
};

CUnit c_unit(const RunPlan& plan, const RunProgress& progress, int u) {
  CUnit c{plan.units[u], callee_bodies(plan, progress, u), {}, {}, {}, {}, {}, {}};
  for (int callee : c.unit.callees)
    for (const auto& [id, item] : progress.items(callee)) c.callees += item + "\n\n";
  for (const std::string& id : c.unit.ids)
    if (auto it = plan.skeleton.functions.find(id); it != plan.skeleton.functions.end()) {
      c.names.insert(it->second.rust_name);
      c.id_of[it->second.rust_name] = id;
    } else if (const RustItem* g = global_item(plan.skeleton, id)) {
      c.data_names.insert(g->rust_name);
      c.id_of[g->rust_name] = id;
    }
  c.context = rust_context(plan.skeleton, plan.inventory, c.unit.ids);
  c.signatures = signatures_of(plan, c.unit);
  return c;
}

// The crate's files with the unit's `items` beside the bodies of the units it reaches.
std::map<std::string, std::string> crate_with(const RunPlan& plan, const CUnit& c,
                                              const std::map<std::string, std::string>& items) {
  std::map<std::string, std::string> all = c.bodies;
  for (const auto& [id, item] : items) all[id] = item;
  return crate_files(plan, all);
}

// The unit's items in `draft` into `items`, by function id; the errors of a draft that lacks
// some, which is then not compiled.
std::optional<std::string> take_items(const RunPlan& plan, const CUnit& c, const std::string& draft,
                                      std::map<std::string, std::string>& items) {
  const std::map<std::string, std::string> found = split_items(draft, c.names);
  items.clear();
  std::string missing;
  for (const std::string& name : c.names) {
    const std::string& id = c.id_of.at(name);
    const RustFunction& f = plan.skeleton.functions.at(id);
    if (auto it = found.find(name); it != found.end())
      items[id] = with_origin(f.stub, f.signature, it->second);
    else
      missing += (missing.empty() ? "`" : ", `") + name + "`";
  }
  std::string missing_data;
  const std::map<std::string, std::string> data = split_data_items(draft, c.data_names);
  for (const std::string& name : c.data_names) {
    const std::string& id = c.id_of.at(name);
    const std::string& g = global_item(plan.skeleton, id)->text;  // its comment, then its Rust
    if (auto it = data.find(name); it != data.end())
      items[id] = with_origin(g, g.substr(g.find('\n') + 1), it->second);
    else
      missing_data += (missing_data.empty() ? "`" : ", `") + name + "`";
  }
  if (missing.empty() && missing_data.empty()) return std::nullopt;
  if (!missing_data.empty())
    return "error: the answer defines no item " + missing_data +
           "; it must define each of these items with its name and type as given\n";
  return "error: the answer defines no function " + missing +
         "; it must define each of these functions with its signature as given\n";
}

// The fix loop of a C unit in `site`: its drafts' items go into `items`, its rounds and
// tokens into `r`.
translate::FixLoop unit_loop(const RunPlan& plan, Run& run, const CUnit& c,
                             translate::CheckSite& site, UnitRecord& r,
                             std::map<std::string, std::string>& items) {
  translate::FixLoop loop;
  loop.ask = [&plan](const std::string& system, const std::string& user) {
    return ask(plan, system, user);
  };
  loop.first = c.data_names.empty()
                   ? translate::ModelRequest{translate::PROJECT_PROMPT,
                                             translate::project_message(
                                                 trim(joined_c(plan, c.unit)), trim(c.context),
                                                 trim(c.callees), trim(c.signatures))}
                   : translate::ModelRequest{
                         DATA_PROMPT, data_message(plan.skeleton, plan.inventory, c.unit.ids)};
  loop.stop = &run.halt;
  loop.check = [&](const std::string& draft) -> Result<translate::Verdict> {
    if (std::optional<std::string> missing = take_items(plan, c, draft, items))
      return translate::Verdict{false, std::move(*missing)};
    return check_crate(site, crate_with(plan, c, items));
  };
  loop.fix = [&c](const std::string& draft, const std::string& errors) {
    return translate::ModelRequest{
        translate::FIX_PROMPT,
        translate::project_fix_message(draft, errors, trim(c.context), trim(c.signatures))};
  };
  loop.on_progress = [&](const translate::Progress& p) {
    if (p.step == translate::Progress::Step::replied) {
      r.tokens_in += p.tokens_in;
      r.tokens_out += p.tokens_out;
    }
    if (p.step != translate::Progress::Step::checked) return;
    r.rounds.push_back({kept_draft(p.draft), std::string(p.output), p.passed});
    if (!p.passed && p.round < translate::MAX_ATTEMPTS) tell_unit(run, r, p.round + 1);
  };
  return loop;
}

// The behaviour check of a unit that compiled, when the run has one: its verdict becomes the
// unit's status.
Worked check_behaviour(const RunPlan& plan, Run& run, const CUnit& c, UnitRecord& r) {
  if (!run.options.behaviour_check || !run.options.check_unit || c.names.empty())
    return Worked::recorded;
  const std::map<std::string, std::string> crate = crate_with(plan, c, r.items);
  UnitToCheck check{&plan.sources, &plan.inventory, &plan.skeleton, c.unit.ids,
                    &crate,        &plan.config,    plan.cargo};
  const BehaviourVerdict v = run.options.check_unit(check);
  if (run.halted()) return stopped_unit(r);
  r.status = v.status;
  r.behaviour = v.line;
  if (v.status != UnitStatus::agrees) r.reason = v.line;
  return Worked::recorded;
}

// Translates a C unit: asks, checks, asks for fixes, up to MAX_ATTEMPTS checks. The record ends
// translated (or the behaviour check's verdict), failed, or pending when the model did not
// answer.
Worked translate_c_unit(const RunPlan& plan, Run& run, int u, UnitRecord& r) {
  if (std::optional<std::string> why = in_broken_module(plan, plan.units[u])) {
    r.status = UnitStatus::failed;
    r.reason = std::move(*why);
    return Worked::recorded;
  }
  const CUnit c = c_unit(plan, run.progress, u);
  Result<translate::CheckSite> site = translate::new_check_site(plan.config, plan.cargo);
  if (!site) {
    r.status = UnitStatus::failed;
    r.reason = site.error();
    return Worked::recorded;
  }
  r.status = UnitStatus::working;
  if (!save(plan, run, r)) return Worked::recorded;
  tell_unit(run, r, 1);

  std::map<std::string, std::string> items;  // the last draft's, by function id
  const Result<translate::Fixed> fixed =
      translate::fix_loop(unit_loop(plan, run, c, site.value(), r, items));
  if (!fixed && fixed.kind() == Failure::Kind::stopped) return stopped_unit(r);
  if (!fixed) {
    // The model did not answer: the unit is tried again when the run is resumed.
    r.status = fixed.kind() == Failure::Kind::model ? UnitStatus::pending : UnitStatus::failed;
    r.reason = fixed.error();
    return Worked::recorded;
  }
  if (!fixed.value().passed) {
    r.status = UnitStatus::failed;
    r.reason = "Did not compile in " + std::to_string(fixed.value().checks) +
               " checks. The last errors:\n" + fixed.value().errors;
    return Worked::recorded;
  }
  r.items = std::move(items);
  r.status = UnitStatus::translated;
  r.reason.clear();
  return check_behaviour(plan, run, c, r);
}

// Translates a unit that is a whole file of another language through the single-file loop.
Worked translate_file_unit(const RunPlan& plan, Run& run, int u, UnitRecord& r,
                           const std::string& text) {
  const SourceFile* file = nullptr;
  for (const SourceFile& f : plan.sources.files)
    if (f.path.generic_string() == plan.units[u].file) file = &f;
  r.status = UnitStatus::working;
  if (!save(plan, run, r)) return Worked::recorded;
  tell_unit(run, r, 1);
  std::string compiled;  // the draft that passed
  translate::TranslateConfig config = plan.config;
  config.find_cargo = [&]() -> std::optional<std::string> { return plan.cargo; };
  config.lookup_key = [&]() -> std::optional<std::string> { return plan.key; };
  config.on_progress = [&](const translate::Progress& p) {
    if (p.step == translate::Progress::Step::replied) {
      r.tokens_in += p.tokens_in;
      r.tokens_out += p.tokens_out;
    }
    if (p.step != translate::Progress::Step::checked) return;
    r.rounds.push_back({kept_draft(p.draft), p.passed ? "" : std::string(p.output), p.passed});
    if (p.passed) compiled = p.draft;
  };
  const Result<std::string> done = translate::translate(
      config, text, mode_name(plan.mode), prompt_language(file ? file->language : ""));
  if (run.halted()) return stopped_unit(r);
  if (!done) {
    // Answered with nothing to check: tried again on resume. Else it did not compile.
    r.status = r.rounds.empty() ? UnitStatus::pending : UnitStatus::failed;
    r.reason = done.error();
    return Worked::recorded;
  }
  r.status = UnitStatus::translated;
  r.items[plan.units[u].file] =
      compiled.empty() ? translate::without_header(done.value()) : std::move(compiled);
  return Worked::recorded;
}

}  // namespace

Prepared prepare_unit(const RunPlan& plan, int u) {
  const Unit& unit = plan.units[u];
  Prepared p;
  p.record.name = unit.name;
  p.record.file = unit.file;
  const std::string& language = plan.unit_language[u];
  if (language == "c") {
    p.record.c = joined_c(plan, unit);
    p.record.c_hash = content_hash(p.record.c);
    p.record.signatures_hash = content_hash(signatures_of(plan, unit) + "\n" +
                                            rust_context(plan.skeleton, plan.inventory, unit.ids));
    if (unit.ids.empty())
      for (const FileReading& f : plan.inventory.files)
        if (f.file.generic_string() == unit.file) p.problem = f.error;
    return p;
  }
  const platform::UserFileRead read =
      platform::read_user_file(plan.sources.root / unit.file, 16u << 20);
  if (read.kind == platform::UserFileRead::Kind::read && is_valid_utf8(read.content))
    p.text = read.content;
  else if (read.kind == platform::UserFileRead::Kind::read)
    p.problem = "The file is not UTF-8 text.";
  else if (read.kind == platform::UserFileRead::Kind::too_large)
    p.problem = "The file is larger than 16 MiB.";
  else
    p.problem = "Could not read the file: " + read.error;
  p.record.c_hash = content_hash(p.text);
  p.record.signatures_hash = content_hash(language);
  return p;
}

bool still_holds(const std::optional<UnitRecord>& before, const UnitRecord& now) {
  return before && is_finished(before->status) && before->c_hash == now.c_hash &&
         before->signatures_hash == now.signatures_hash;
}

void process_unit(const RunPlan& plan, Run& run, int u, Prepared p) {
  const auto started = Clock::now();
  UnitRecord& r = p.record;
  Worked worked = Worked::recorded;
  if (!p.problem.empty()) {
    r.status = UnitStatus::failed;
    r.reason = p.problem;
  } else if (plan.unit_language[u] == "c") {
    worked = translate_c_unit(plan, run, u, r);
  } else {
    worked = translate_file_unit(plan, run, u, r, p.text);
  }
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  if (worked == Worked::stopped) {
    save(plan, run, r);
    return;
  }
  if (!save(plan, run, r)) return;
  drop_drafts(r);
  run.progress.done(u, std::move(r));
}

}  // namespace tarnwick::project
