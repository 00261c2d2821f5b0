#include "project/unit_work.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "platform/files.h"
#include "project/context.h"
#include "project/crate_check.h"
#include "project/data_units.h"
#include "project/estimate.h"
#include "project/macro_units.h"
#include "project/run.h"
#include "project/unit_request.h"
#include "translate/fix_loop.h"
#include "translate/prompts.h"
#include "translate/rust_items.h"
#include "translate/rust_names.h"

namespace tarnwick::project {
namespace {

using Clock = std::chrono::steady_clock;

std::string prompt_language(const std::string& language) {
  if (language == "cobol") return "COBOL";
  if (language == "go") return "Go";
  if (language == "python") return "Python";
  return "C/C++";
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
  UnitAsk ask;                                // its context and the Rust of the units it calls
  std::set<std::string> names;                // its functions' Rust names
  std::set<std::string> data_names;  // its globals' or macro's Rust names (a unit of data or of
                                     // a shared macro)
  bool macro_unit = false;
  std::map<std::string, std::string> id_of;  // Rust name -> function id
  std::string signatures;
  std::vector<std::string> modules;  // where its functions live, each once, in the unit's order
  // What those modules define or bring in but their functions, each as its tokens; and their
  // functions, by Rust name.
  std::map<std::string, std::string> defined;
  std::map<std::string, const RustFunction*> functions;
};

CUnit c_unit(const RunPlan& plan, const RunProgress& progress, int u) {
  CUnit c{plan.units[u], callee_bodies(plan, progress, u), {}, {}, {}, false, {}, {}, {}, {}, {}};
  std::string callees;
  for (int callee : c.unit.callees)
    for (const auto& [id, item] : progress.items(callee)) callees += item + "\n\n";
  for (const std::string& id : c.unit.ids)
    if (auto it = plan.skeleton.functions.find(id); it != plan.skeleton.functions.end()) {
      c.names.insert(it->second.rust_name);
      c.id_of[it->second.rust_name] = id;
      if (std::find(c.modules.begin(), c.modules.end(), it->second.module) == c.modules.end())
        c.modules.push_back(it->second.module);
    } else if (const RustItem* g = plan.index.global_item(plan.skeleton, id)) {
      c.data_names.insert(g->rust_name);
      c.id_of[g->rust_name] = id;
    } else if (const RustItem* m = macro_item(plan.skeleton, id)) {
      c.data_names.insert(m->rust_name);
      c.id_of[m->rust_name] = id;
      c.macro_unit = true;
    }
  for (const RustModule& m : plan.skeleton.modules) {
    if (std::find(c.modules.begin(), c.modules.end(), m.name) == c.modules.end()) continue;
    c.defined.merge(defined_items(m.items));
    for (const std::string& id : m.functions) {
      const RustFunction& f = plan.skeleton.functions.at(id);
      c.functions.emplace(translate::bare_name(f.rust_name), &f);
    }
  }
  c.signatures = signatures_of(plan, c.unit.ids);
  c.ask = unit_ask(plan, u, std::move(callees));
  return c;
}

// The crate's files with the unit's `items` beside the bodies of the units it reaches.
std::map<std::string, std::string> crate_with(const RunPlan& plan, const CUnit& c,
                                              const std::map<std::string, std::string>& items) {
  std::map<std::string, std::string> all = c.bodies;
  for (const auto& [id, item] : items) all[id] = item;
  return crate_files(plan, all);
}

// What a unit keeps of a draft: its functions by id, and the draft's other items under
// answer_items_key in each of its modules; and the items left out because the skeleton
// defines their names ("`fn helper`, `Point`").
struct Kept {
  std::map<std::string, std::string> items;
  std::string left_out;
};

// The unit's items in `draft` into `kept`; the errors of a draft that lacks some, which is then
// not compiled. An item that defines a name the unit's modules already define or bring in is
// left out, since the skeleton's stays: silently when it is the same item or a `use` line, else
// named in `kept.left_out`.
std::optional<std::string> take_items(const RunPlan& plan, const CUnit& c, const std::string& draft,
                                      Kept& kept) {
  const Answer answer = split_items(draft, c.names);
  kept = {};
  std::string missing;
  for (const std::string& name : c.names) {
    const std::string& id = c.id_of.at(name);
    const RustFunction& f = plan.skeleton.functions.at(id);
    if (auto it = answer.functions.find(name); it != answer.functions.end())
      kept.items[id] = with_origin(f.stub, f.signature, it->second);
    else
      missing += (missing.empty() ? "`" : ", `") + name + "`";
  }
  std::string missing_data;
  const std::map<std::string, std::string> data =
      c.macro_unit ? split_macro_items(draft, c.data_names) : split_data_items(draft, c.data_names);
  for (const std::string& name : c.data_names) {
    const std::string& id = c.id_of.at(name);
    const RustItem* item = c.macro_unit ? macro_item(plan.skeleton, id)
                                        : plan.index.global_item(plan.skeleton, id);
    const std::string& g = item->text;  // its comment, then its Rust
    if (auto it = data.find(name); it != data.end())
      kept.items[id] = with_origin(g, g.substr(g.find('\n') + 1), it->second);
    else
      missing_data += (missing_data.empty() ? "`" : ", `") + name + "`";
  }
  if (!missing_data.empty())
    return "error: the answer defines no item " + missing_data +
           "; it must define each of these items with its name and type as given\n";
  if (!missing.empty())
    return "error: the answer defines no function " + missing +
           "; it must define each of these functions with its signature as given\n";
  if (!c.data_names.empty()) return std::nullopt;  // a unit of data or a macro keeps its items
  std::string others;
  for (const AnswerItem& a : answer.others) {
    bool clash = false;
    for (const std::string& name : a.names) {
      std::optional<std::string> theirs;  // the skeleton's item of that name, as tokens
      if (const auto it = c.defined.find(name); it != c.defined.end()) theirs = it->second;
      if (const auto it = c.functions.find(name); it != c.functions.end())
        theirs = defined_items(it->second->stub)[name];  // read only on a clash: it is rare
      if (!theirs) continue;
      clash = true;
      if (!a.is_use && *theirs != a.tokens)
        kept.left_out += (kept.left_out.empty() ? "`" : ", `") + name + "`";
    }
    if (!clash) others += (others.empty() ? "" : "\n\n") + a.text;
  }
  if (!others.empty())
    for (const std::string& module : c.modules)
      kept.items[answer_items_key(module, c.unit.ids.front())] = others;
  return std::nullopt;
}

// Whether C text `c` (a function's definition) has a body with anything in it but comments.
bool c_body_holds_code(std::string_view c) {
  const size_t open = c.find('{'), close = c.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
    return false;
  std::string_view body = c.substr(open + 1, close - open - 1);
  for (size_t k = 0; k < body.size(); ++k) {
    if (body.substr(k, 2) == "//") {
      k = std::min(body.find('\n', k), body.size());
    } else if (body.substr(k, 2) == "/*") {
      k = std::min(body.find("*/", k + 2), body.size()) + 1;
    } else if (!std::isspace(static_cast<unsigned char>(body[k]))) {
      return true;
    }
  }
  return false;
}

// Why the unit's kept functions are not translated yet: each one whose body still calls
// todo!()/unimplemented!(), or is empty where the C's is not ("`parse` is unimplemented!()");
// empty when none is.
std::string stubs_left(const RunPlan& plan, const CUnit& c, const Kept& kept) {
  std::string left;
  for (const auto& [name, id] : c.id_of) {
    const auto item = kept.items.find(id);
    if (item == kept.items.end()) continue;
    const translate::RustItems read = translate::rust_items(item->second);
    const translate::RustItem* f = translate::top_level_function(read, name);
    std::optional<std::string> mark = f ? translate::stub_mark(read, *f) : std::nullopt;
    if (!f && c.macro_unit) mark = macro_stub_mark(item->second);
    if (mark == "an empty body")
      if (const Function* fn = plan.index.function(plan.inventory, id);
          fn && !c_body_holds_code(fn->c_text))
        mark.reset();
    if (mark) left += (left.empty() ? "" : ", ") + ("`" + name + "` is " + *mark);
  }
  return left;
}

// The fix loop of a C unit in `site`: its drafts' items go into `items`, its rounds and
// tokens into `r`.
translate::FixLoop unit_loop(const RunPlan& plan, Run& run, const CUnit& c,
                             translate::CheckSite& site, UnitRecord& r, Kept& kept) {
  translate::FixLoop loop;
  loop.ask = [&plan, &run, &c](const std::string& system, const std::string& user) {
    return ask_unit(plan, run, c.ask, system, user);
  };
  loop.first = first_request(plan, c.ask);
  loop.stop = &run.halt;
  loop.check = [&](const std::string& draft) -> Result<translate::Verdict> {
    if (std::optional<std::string> missing = take_items(plan, c, draft, kept))
      return translate::Verdict{false, std::move(*missing)};
    return check_crate(site, crate_with(plan, c, kept.items));
  };
  loop.fix = [&c](const std::string& draft, const std::string& errors) {
    return translate::ModelRequest{
        translate::FIX_PROMPT,
        translate::project_fix_message(draft, errors, trim(c.ask.context), trim(c.signatures))};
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
  if (v.status != UnitStatus::agrees) r.reason = v.line + (r.reason.empty() ? "" : " " + r.reason);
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

  Kept kept;  // the last draft's
  const Result<translate::Fixed> fixed =
      translate::fix_loop(unit_loop(plan, run, c, site.value(), r, kept));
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
  const std::string stubs = stubs_left(plan, c, kept);
  r.items = std::move(kept.items);
  r.status = stubs.empty() ? UnitStatus::translated : UnitStatus::stub;
  r.reason = stubs.empty() ? "" : "Compiles, but not translated yet: " + stubs + ".";
  if (!kept.left_out.empty())
    r.reason += (r.reason.empty() ? "" : " ") + ("Left out of the answer, as the skeleton "
                                                 "defines them already: " +
                                                 kept.left_out + ".");
  if (r.status == UnitStatus::stub) return Worked::recorded;
  return check_behaviour(plan, run, c, r);
}

// Translates a unit that is a whole file of another language through the single-file loop.
Worked translate_file_unit(const RunPlan& plan, Run& run, int u, UnitRecord& r,
                           const std::string& text) {
  const SourceFile* file = nullptr;
  for (const SourceFile& f : plan.sources.files)
    if (f.path.generic_string() == plan.units[u].file) file = &f;
  // Its requests are the single-file translation's own, so the budget is reckoned for the
  // file as a whole, before its first.
  const std::optional<double> reserved =
      run.spending.reserve(tokens_of(text), unit_answer_tokens(plan, u));
  if (!reserved) {
    run.over_budget();
    return stopped_unit(r);
  }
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
  run.spending.settle(*reserved, r.tokens_in, r.tokens_out);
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

UnitAsk unit_ask(const RunPlan& plan, int u, std::string callees) {
  const std::vector<std::string>& ids = plan.units[u].ids;
  const std::size_t others = callees.size() + signatures_of(plan, ids).size();
  return {
      ids,
      fit_context(rust_context(plan.skeleton, plan.inventory, plan.index, ids),
                  type_uses(plan.inventory, plan.index, ids), context_budget(plan, ids, others)),
      std::move(callees)};
}

translate::ModelRequest first_request(const RunPlan& plan, const UnitAsk& unit) {
  // A unit of data: globals the skeleton could not carry over.
  if (!unit.ids.empty() && plan.index.global_item(plan.skeleton, unit.ids.front()))
    return {DATA_PROMPT, data_message(plan.skeleton, plan.inventory, unit.ids)};
  // A unit of a macro that several units expand.
  if (!unit.ids.empty() && macro_item(plan.skeleton, unit.ids.front()))
    return {MACRO_PROMPT, macro_message(plan.skeleton, plan.inventory, plan.index, unit.ids,
                                        std::string(trim(unit.callees)))};
  return {translate::PROJECT_PROMPT,
          translate::project_message(trim(c_of(plan, unit.ids)), trim(unit.context),
                                     trim(unit.callees), trim(signatures_of(plan, unit.ids)))};
}

Prepared prepare_unit(const RunPlan& plan, int u) {
  const Unit& unit = plan.units[u];
  Prepared p;
  p.record.name = unit.name;
  p.record.file = unit.file;
  const std::string& language = plan.unit_language[u];
  if (language == "c") {
    p.record.c = c_of(plan, unit.ids);
    p.record.c_hash = content_hash(p.record.c);
    p.record.signatures_hash =
        content_hash(signatures_of(plan, unit.ids) + "\n" +
                     rust_context(plan.skeleton, plan.inventory, plan.index, unit.ids));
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
  // With the model gone, nothing more is sent: the units in flight stop, pending.
  if (run.model.ended(r)) run.halt.request();
  drop_drafts(r);
  run.progress.done(u, std::move(r));
}

}  // namespace tarnwick::project
