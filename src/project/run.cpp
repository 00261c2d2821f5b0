#include "project/run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "behaviour/check.h"
#include "platform/files.h"
#include "project/claims.h"
#include "project/project.h"
#include "project/report.h"
#include "project/state.h"
#include "project/units.h"
#include "translate/fix_loop.h"
#include "translate/prompts.h"
#include "translate/rust_tokens.h"

namespace tarnwick::project {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// The run.

namespace {

std::string prompt_language(const std::string& language) {
  if (language == "cobol") return "COBOL";
  if (language == "go") return "Go";
  if (language == "python") return "Python";
  return "C/C++";
}

// A name made of the lower-case letters, digits and underscores of `text`.
std::string rust_word(const std::string& text) {
  std::string name;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    name += ok ? c : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : '_';
  }
  return name;
}

// A name for the Rust module of the file `file` ("parser.py" gives "parser_py"), unique among
// `taken`.
std::string module_for_file(const std::string& file, std::set<std::string>& taken) {
  std::string name = rust_word(fs::path(file).filename().string());
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) name = "m_" + name;
  std::string unique = name;
  for (int n = 2; taken.contains(unique); ++n) unique = name + "_" + std::to_string(n);
  taken.insert(unique);
  return unique;
}

using translate::CheckSite;
using Checked = translate::Verdict;

// A unit before its work: its record with its hashes, the text of a file unit, and why it
// cannot be translated at all.
struct Prepared {
  UnitRecord record;
  std::string text;
  std::string problem;
};

// Where a unit is in this run: waiting for its turn, being worked on, or done with.
enum class Phase { waiting, running, done };

// The plan and everything the threads share.
struct Run {
  Run(const RunOptions& options, const std::function<void(const RunEvent&)>& on_event)
      : options(options), on_event(on_event) {}
  const RunOptions& options;
  const std::function<void(const RunEvent&)>& on_event;
  translate::TranslateConfig config;  // the caller's, stopping on `halt`
  platform::StopSignal halt;
  std::atomic<bool> stopped{false};
  std::string cargo;
  std::string key;
  Mode mode = Mode::local;
  std::string model;
  fs::path out;

  ProjectSources sources;
  Inventory inventory;
  Skeleton skeleton;
  std::set<std::string> broken;  // modules left out of the crate
  std::vector<Unit> units;
  std::vector<std::string> unit_language;  // "c" for a C unit, else its file's language
  std::map<std::string, std::string> file_modules;  // per-file units: file -> module

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<UnitRecord> records;  // by unit
  std::vector<Phase> phase;        // by unit
  std::string write_error;          // the first write that failed; it stopped the run
  std::map<std::string, std::string> written;  // the output crate's files as last written
  RunState state;
  std::vector<Prepared> prepared;  // by unit
  bool stopped_early = false;      // stopped while the skeleton was being fixed

  std::mutex event_mutex;
  void tell(const RunEvent& e) {
    if (!on_event) return;
    std::lock_guard lock(event_mutex);
    on_event(e);
  }
  bool halted() const { return halt.requested(); }
};

Result<translate::ModelReply> ask(Run& run, const std::string& system, const std::string& user) {
  translate::ModelCall call;
  call.url = run.mode == Mode::local ? run.config.local_url : run.config.hosted_url;
  call.local = run.mode == Mode::local;
  call.api_key = run.key;
  call.model = run.model;
  call.stop = &run.halt;
  call.wait_scale = run.config.retry_wait_scale;
  return translate::ask_model(call, system, user);
}

Result<CheckSite> new_site(const translate::TranslateConfig& config, const std::string& cargo) {
  return translate::new_check_site(config, cargo);
}

// `cargo check` of `files` in `site`: its errors are cargo's error diagnostics alone.
Result<Checked> check(CheckSite& site, const std::map<std::string, std::string>& files) {
  Result<translate::CheckResult> r = translate::check_files(site, files);
  if (!r) return r.failure();
  std::string errors;
  for (const std::string& block : error_blocks(r.value().errors)) errors += block;
  if (!r.value().passed && errors.empty()) errors = r.value().errors;
  return Checked{r.value().passed, translate::cap_errors(errors)};
}

// The crate's files with `bodies` in place, the broken modules left out, the per-file units'
// modules in `extra`.
std::map<std::string, std::string> crate_files(const Run& run,
                                               const std::map<std::string, std::string>& bodies,
                                               const std::map<std::string, std::string>& extra = {}) {
  std::map<std::string, std::string> files = crate_sources(run.skeleton, bodies);
  files["src/lib.rs"] = without_modules(files["src/lib.rs"], run.broken);
  for (const auto& [module, rust] : extra) {
    files["src/lib.rs"] += "pub mod " + module + ";\n";
    files["src/" + module + ".rs"] = rust;
  }
  return files;
}

// Writes what changed of the output crate into the output folder. Under the run's mutex.
Status write_output(Run& run, const std::map<std::string, std::string>& files) {
  for (const auto& [path, text] : files) {
    if (auto it = run.written.find(path); it != run.written.end() && it->second == text) continue;
    if (Status s = platform::replace_beneath(run.out, path, text); !s) return s;
    run.written[path] = text;
  }
  return ok_status();
}

// Stops the run after a failed write; the first failure is the one reported.
void write_failed(Run& run, const std::string& error) {
  {
    std::lock_guard lock(run.mutex);
    if (run.write_error.empty()) run.write_error = error;
  }
  run.halt.request();
  run.changed.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The skeleton.

std::string skeleton_text(const std::map<std::string, std::string>& files) {
  std::string all;
  for (const auto& [path, text] : files) all += path + "\n" + text + "\n";
  return all;
}

// ---------------------------------------------------------------------------------------------
// One unit.

std::string joined_c(const Run& run, const Unit& unit) {
  std::string c;
  for (const std::string& id : unit.ids)
    for (const Function& f : run.inventory.functions)
      if (f.id == id) c += f.c_text + "\n";
  return c;
}

std::string signatures_of(const Run& run, const Unit& unit) {
  std::string s;
  for (const std::string& id : unit.ids)
    if (auto it = run.skeleton.functions.find(id); it != run.skeleton.functions.end())
      s += it->second.signature + ";\n";
  return s;
}

// `item` after the comment naming its C origin that the function's stub has, unless it has it.
std::string with_origin(const RustFunction& f, const std::string& item) {
  const size_t at = f.stub.find(f.signature);
  const std::string comment = at == std::string::npos ? "" : f.stub.substr(0, at);
  if (comment.empty() || item.starts_with(comment)) return item;
  return comment + item;
}

// The bodies the unit's check compiles beside its own: those of every unit it reaches that
// compiled. Under the run's mutex.
std::map<std::string, std::string> callee_bodies(const Run& run, int u) {
  std::map<std::string, std::string> bodies;
  for (int c : reachable_units(run.units, u))
    for (const auto& [id, item] : run.records[c].items) bodies[id] = item;
  return bodies;
}

void tell_unit(Run& run, const UnitRecord& r, int round) {
  RunEvent e;
  e.kind = RunEvent::Kind::unit;
  e.unit = r.name;
  e.file = r.file;
  e.status = r.status;
  e.round = round;
  e.reason = r.reason;
  e.tokens_in = r.tokens_in;
  e.tokens_out = r.tokens_out;
  e.took = r.took;
  run.tell(e);
}

// Saves the unit's record; a failed write stops the run.
bool save(Run& run, const UnitRecord& r) {
  if (Status s = write_unit(run.out, r); !s) {
    write_failed(run, s.error());
    return false;
  }
  return true;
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

// Translates a C unit: asks, checks, asks for fixes, up to MAX_ATTEMPTS checks. The record ends
// translated (or the behaviour check's verdict), failed, or pending when the model did not
// answer.
Worked translate_c_unit(Run& run, int u, UnitRecord& r) {
  const Unit& unit = run.units[u];
  for (const std::string& id : unit.ids)
    if (auto it = run.skeleton.functions.find(id);
        it != run.skeleton.functions.end() && run.broken.contains(it->second.module)) {
      r.status = UnitStatus::failed;
      r.reason = "Its module " + it->second.module + " does not compile, so it was left out:\n" +
                 run.state.broken_modules.at(it->second.module);
      return Worked::recorded;
    }
  std::map<std::string, std::string> bodies;
  std::string callees;
  {
    std::lock_guard lock(run.mutex);
    bodies = callee_bodies(run, u);
    for (int c : unit.callees)
      for (const auto& [id, item] : run.records[c].items) callees += item + "\n\n";
  }
  std::set<std::string> names;
  std::map<std::string, std::string> id_of;  // Rust name -> id
  for (const std::string& id : unit.ids)
    if (auto it = run.skeleton.functions.find(id); it != run.skeleton.functions.end()) {
      names.insert(it->second.rust_name);
      id_of[it->second.rust_name] = id;
    }
  const std::string context = rust_context(run.skeleton, run.inventory, unit.ids);
  const std::string signatures = signatures_of(run, unit);

  Result<CheckSite> site = new_site(run.config, run.cargo);
  if (!site) {
    r.status = UnitStatus::failed;
    r.reason = site.error();
    return Worked::recorded;
  }
  r.status = UnitStatus::working;
  if (!save(run, r)) return Worked::recorded;
  tell_unit(run, r, 1);

  std::map<std::string, std::string> mine;  // the last draft's items, by id
  translate::FixLoop loop;
  loop.ask = [&](const std::string& system, const std::string& user) {
    return ask(run, system, user);
  };
  loop.first = {translate::PROJECT_PROMPT,
                translate::project_message(trim(joined_c(run, unit)), trim(context), trim(callees),
                                           trim(signatures))};
  loop.stop = &run.halt;
  loop.check = [&](const std::string& draft) -> Result<Checked> {
    const std::map<std::string, std::string> found = split_items(draft, names);
    mine.clear();
    std::string missing;
    for (const std::string& name : names) {
      if (auto it = found.find(name); it != found.end())
        mine[id_of[name]] = with_origin(run.skeleton.functions.at(id_of[name]), it->second);
      else
        missing += (missing.empty() ? "`" : ", `") + name + "`";
    }
    if (!missing.empty())
      return Checked{false, "error: the answer defines no function " + missing +
                                "; it must define each of these functions with its signature "
                                "as given\n"};
    std::map<std::string, std::string> all = bodies;
    for (const auto& [id, item] : mine) all[id] = item;
    return check(site.value(), crate_files(run, all));
  };
  loop.fix = [&](const std::string& draft, const std::string& errors) {
    return translate::ModelRequest{
        translate::FIX_PROMPT,
        translate::project_fix_message(draft, errors, trim(context), trim(signatures))};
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
  const Result<translate::Fixed> fixed = translate::fix_loop(loop);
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
  r.items = mine;
  r.status = UnitStatus::translated;
  r.reason.clear();
  if (!run.options.behaviour_check || !run.options.check_unit) return Worked::recorded;
  std::map<std::string, std::string> all = bodies;
  for (const auto& [id, item] : mine) all[id] = item;
  const std::map<std::string, std::string> crate = crate_files(run, all);
  UnitToCheck c{&run.sources, &run.inventory, &run.skeleton, unit.ids,
                &crate,       &run.config,    run.cargo};
  const BehaviourVerdict v = run.options.check_unit(c);
  if (run.halted()) return stopped_unit(r);
  r.status = v.status;
  r.behaviour = v.line;
  if (v.status != UnitStatus::agrees) r.reason = v.line;
  return Worked::recorded;
}

// Translates a unit that is a whole file of another language through the single-file loop.
Worked translate_file_unit(Run& run, int u, UnitRecord& r, const std::string& text) {
  const SourceFile* file = nullptr;
  for (const SourceFile& f : run.sources.files)
    if (f.path.generic_string() == run.units[u].file) file = &f;
  r.status = UnitStatus::working;
  if (!save(run, r)) return Worked::recorded;
  tell_unit(run, r, 1);
  std::string compiled;  // the draft that passed
  translate::TranslateConfig config = run.config;
  config.find_cargo = [&]() -> std::optional<std::string> { return run.cargo; };
  config.lookup_key = [&]() -> std::optional<std::string> { return run.key; };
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
      config, text, mode_name(run.mode), prompt_language(file ? file->language : ""));
  if (run.halted()) return stopped_unit(r);
  if (!done) {
    // Answered with nothing to check: tried again on resume. Else it did not compile.
    r.status = r.rounds.empty() ? UnitStatus::pending : UnitStatus::failed;
    r.reason = done.error();
    return Worked::recorded;
  }
  r.status = UnitStatus::translated;
  r.items[run.units[u].file] =
      compiled.empty() ? translate::without_header(done.value()) : std::move(compiled);
  return Worked::recorded;
}

Prepared prepare_unit(const Run& run, int u) {
  const Unit& unit = run.units[u];
  Prepared p;
  p.record.name = unit.name;
  p.record.file = unit.file;
  const std::string& language = run.unit_language[u];
  if (language == "c") {
    p.record.c = joined_c(run, unit);
    p.record.c_hash = content_hash(p.record.c);
    p.record.signatures_hash = content_hash(signatures_of(run, unit) + "\n" +
                                            rust_context(run.skeleton, run.inventory, unit.ids));
    if (unit.ids.empty())
      for (const FileReading& f : run.inventory.files)
        if (f.file.generic_string() == unit.file) p.problem = f.error;
    return p;
  }
  const platform::UserFileRead read =
      platform::read_user_file(run.sources.root / unit.file, 16u << 20);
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

// Whether `before` is a finished record of the same work: then it is never sent again.
bool still_holds(const std::optional<UnitRecord>& before, const UnitRecord& now) {
  return before && is_finished(before->status) && before->c_hash == now.c_hash &&
         before->signatures_hash == now.signatures_hash;
}

void process_unit(Run& run, int u, Prepared p) {
  const auto started = Clock::now();
  UnitRecord& r = p.record;
  Worked worked = Worked::recorded;
  if (!p.problem.empty()) {
    r.status = UnitStatus::failed;
    r.reason = p.problem;
  } else if (run.unit_language[u] == "c") {
    worked = translate_c_unit(run, u, r);
  } else {
    worked = translate_file_unit(run, u, r, p.text);
  }
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  if (worked == Worked::stopped) {
    save(run, r);
    return;
  }
  if (!save(run, r)) return;
  drop_drafts(r);
  std::lock_guard lock(run.mutex);
  run.records[u] = std::move(r);
  run.phase[u] = Phase::done;
}

// The output crate with every finished unit in place, or only those before unit `limit`.
// Under the run's mutex.
std::map<std::string, std::string> output_crate(const Run& run, size_t limit = SIZE_MAX) {
  std::map<std::string, std::string> bodies, extra;
  for (size_t u = 0; u < std::min(limit, run.units.size()); ++u) {
    if (run.unit_language[u] == "c") {
      for (const auto& [id, item] : run.records[u].items) bodies[id] = item;
    } else if (!run.records[u].items.empty()) {
      extra[run.file_modules.at(run.units[u].file)] = run.records[u].items.begin()->second;
    }
  }
  return crate_files(run, bodies, extra);
}

void worker(Run& run) {
  for (;;) {
    int next = -1;
    {
      std::unique_lock lock(run.mutex);
      run.changed.wait(lock, [&] {
        if (run.halted()) return true;
        bool all_done = true;
        for (size_t u = 0; u < run.units.size(); ++u) {
          if (run.phase[u] != Phase::done) all_done = false;
          if (run.phase[u] != Phase::waiting) continue;
          bool ready = true;
          for (int c : run.units[u].callees) ready = ready && run.phase[c] == Phase::done;
          if (ready) {
            next = static_cast<int>(u);
            return true;
          }
        }
        return all_done;
      });
      if (next < 0 || run.halted()) return;
      run.phase[next] = Phase::running;
    }
    process_unit(run, next, run.prepared[next]);
    {
      std::lock_guard lock(run.mutex);
      if (run.phase[next] == Phase::done) {
        if (Status s = write_output(run, output_crate(run)); !s) {
          if (run.write_error.empty()) run.write_error = s.error();
          run.halt.request();
        }
        tell_unit(run, run.records[next], static_cast<int>(run.records[next].rounds.size()));
      } else {
        run.phase[next] = Phase::waiting;
      }
    }
    run.changed.notify_all();
  }
}

// The output crate's package name: the source folder's name as a Rust name.
std::string package_name(const fs::path& source_dir) {
  std::string name = rust_word(source_dir.filename().string());
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) name = "translated_" + name;
  return name;
}

// The line for a write that failed and stopped the run.
Failure write_stopped(const std::string& error) {
  return {error + (error.ends_with(".") ? "" : ".") +
              " The run stopped; once the output folder can be written again (is there room on "
              "its disk?), run it again to resume.",
          Failure::Kind::io};
}

RunEvent finished_event(int total, int done, bool stopped) {
  RunEvent e;
  e.kind = RunEvent::Kind::finished;
  e.total = total;
  e.done = done;
  e.stopped = stopped;
  return e;
}

// Whether `inner` is `outer` or inside it.
bool within(const fs::path& inner, const fs::path& outer) {
  const fs::path rel = inner.lexically_relative(outer);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

Result<SkeletonFixed> fix_skeleton(Skeleton& skeleton, const SkeletonFixing& how) {
  Result<CheckSite> site = new_site(*how.config, how.cargo);
  if (!site) return site.failure();
  SkeletonFixed fixed;
  std::set<std::string> broken;
  std::map<std::string, int> checks;  // by module: the checks that found errors in it first
  std::map<std::string, std::string> items;
  for (const RustModule& m : skeleton.modules) items[m.name] = m.items;
  const auto check_crate = [&] {
    std::map<std::string, std::string> files = crate_sources(skeleton, {}, items);
    files["src/lib.rs"] = without_modules(files["src/lib.rs"], broken);
    return check(site.value(), files);
  };
  // The first module with errors that is still in the crate, and its errors.
  const auto first_with_errors = [&](const Checked& c) -> std::pair<std::string, std::string> {
    std::map<std::string, std::string> by_module = errors_by_module(c.errors);
    for (const RustModule& m : skeleton.modules)
      if (by_module.contains(m.name) && !broken.contains(m.name))
        return {m.name, by_module[m.name]};
    return {};
  };
  Result<Checked> checked = check_crate();
  for (;;) {
    if (how.config->stop && how.config->stop->requested())
      return Failure{"stopped", Failure::Kind::stopped};
    if (!checked) return checked.failure();
    if (checked.value().passed) break;
    const auto [module, errors] = first_with_errors(checked.value());
    // Errors outside every module's file are nothing a module's fix could change.
    if (module.empty())
      return Failure{"The crate's skeleton does not compile: " +
                     translate::summarize_errors(checked.value().errors).first};
    // The loop on the module's items: its first check is the one just made, and it ends once
    // another module is the first with errors, or none is.
    bool first_check = true;
    translate::FixLoop loop;
    loop.ask = how.ask;
    loop.draft = items[module];
    loop.checks = translate::MAX_ATTEMPTS - checks[module];
    loop.stop = how.config->stop;
    loop.check = [&, module = module,
                  errors = errors](const std::string& draft) -> Result<Checked> {
      if (std::exchange(first_check, false)) return Checked{false, errors};
      items[module] = draft;
      fixed.fixes[module] = draft;
      checked = check_crate();
      if (!checked) return checked.failure();
      const auto [first, its_errors] = first_with_errors(checked.value());
      if (first != module) return Checked{true, ""};
      return Checked{false, its_errors};
    };
    loop.fix = [module = module](const std::string& draft, const std::string& found) {
      return translate::ModelRequest{translate::SKELETON_FIX_PROMPT,
                                     translate::skeleton_fix_message(module, draft, found)};
    };
    loop.on_progress = [&](const translate::Progress& p) {
      if (p.step != translate::Progress::Step::replied) return;
      fixed.tokens_in += p.tokens_in;
      fixed.tokens_out += p.tokens_out;
    };
    Result<translate::Fixed> done = translate::fix_loop(loop);
    if (!done) {
      if (done.kind() == Failure::Kind::stopped) return Failure{"stopped", Failure::Kind::stopped};
      return done.failure();
    }
    // A check that moved on to another module found no errors of this one's first.
    checks[module] += done.value().checks - (done.value().passed ? 1 : 0);
    if (!done.value().passed) {
      broken.insert(module);
      fixed.broken[module] = done.value().errors;
      checked = check_crate();
    }
  }
  for (RustModule& m : skeleton.modules) m.items = items[m.name];
  return fixed;
}

namespace {

constexpr auto POLL = std::chrono::milliseconds(100);

// The external stop becomes the run's own, which a failed write also requests.
class StopWatch {
 public:
  explicit StopWatch(Run& run) : run_(run), thread_([this] { watch(); }) {}
  ~StopWatch() {
    over_ = true;
    thread_.join();
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;

 private:
  void watch() {
    while (!over_.load()) {
      const platform::StopSignal* outside = run_.options.config.stop;
      if (outside && outside->requested()) {
        run_.stopped = true;
        run_.halt.request();
        run_.changed.notify_all();
        return;
      }
      platform::wait_unless_stopped(&run_.halt, std::chrono::milliseconds(20));
      if (run_.halt.requested()) return;
    }
  }
  Run& run_;
  std::atomic<bool> over_{false};
  std::thread thread_;
};

// Which part of a run a call does: all of it on this machine, or one of the steps of a run
// shared by many workers (plan it, work on a shard of its units, merge their results).
enum class Step { local, plan, work, merge };

bool carries_on(Step step) { return step == Step::work || step == Step::merge; }

// The output folder's planned run, for a worker or the merge: what it planned from, or why it
// cannot be carried on.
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

// Whether a worker or the merge may carry on the plan `state`: a hosted plan sends the code
// out, so it needs the caller's own --hosted, whatever the state (a shared file) says.
Status hosted_allowed(const RunState& state, const RunOptions& options, const fs::path& out) {
  if (state.mode != Mode::hosted || options.mode == Mode::hosted) return ok_status();
  return Failure{"The run in " + out.string() +
                 " was planned for the hosted model, which sends its code to the hosted service; "
                 "to allow that from this machine, give --hosted."};
}

// Opens the run: checks the input, reads the sources, lays out the skeleton and the units and
// reads the state, which a local run or a plan starts or resumes (fixing the skeleton when it
// has not been), and which a worker or the merge carry on unchanged. Fills `run`, the records
// of the units finished before among them, and answers how many those are. A local run and a
// plan write the state and the crate as it stands; a worker or the merge write nothing here.
Result<int> open_run(Run& run, Step step) {
  const RunOptions& options = run.options;
  std::error_code ec;
  if (options.out.empty()) return Failure{"Give an output folder."};
  const fs::path out = fs::weakly_canonical(fs::absolute(options.out, ec), ec);
  StateRead previous;
  fs::path source;
  if (carries_on(step)) {
    if (Status s = check_output_folder(out); !s) return s.failure();
    Result<RunState> planned = planned_state(out);
    if (!planned) return planned.failure();
    if (Status s = hosted_allowed(planned.value(), options, out); !s) return s.failure();
    previous.kind = StateRead::Kind::read;
    previous.state = std::move(planned.value());
    source = previous.state.source;
    if (!fs::exists(source, ec))
      return Failure{"The planned source " + source.string() +
                     " is not there; every machine that works on the run needs it at that path."};
  } else {
    source = fs::weakly_canonical(fs::absolute(options.source, ec), ec);
    if (!fs::exists(source, ec))
      return Failure{"No such folder or file: " + options.source.string()};
  }
  const fs::path source_dir = fs::is_directory(source, ec) ? source : source.parent_path();
  bool same = carries_on(step);
  if (!carries_on(step)) {
    if (within(out, source_dir))
      return Failure{"The output folder " + out.string() + " is inside the source folder " +
                     source_dir.string() + "; pick one outside it."};
    if (fs::exists(out, ec) && !fs::is_directory(out, ec))
      return Failure{"The output folder " + out.string() + " is a file."};
    previous = read_state(out);
    same = previous.kind == StateRead::Kind::read && previous.state.source == source.string();
    if (!same && !options.force) {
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
    // written in it; another run's things are removed instead (below), never through a link.
    if (same || previous.kind == StateRead::Kind::none)
      if (Status s = check_output_folder(out); !s) return s.failure();
  }

  Result<ProjectSources> found = find_sources(source);
  if (!found) return found.failure();
  if (!carries_on(step) && within(out, found.value().root))
    return Failure{"The output folder " + out.string() + " is inside the source folder " +
                   found.value().root.string() + "; pick one outside it."};

  run.config = options.config;
  run.config.stop = &run.halt;
  run.config.on_progress = nullptr;
  run.out = out;
  // A worker and the merge ask as the plan said, whatever their own options.
  run.mode = carries_on(step) ? previous.state.mode : options.mode;
  run.model = run.mode == Mode::local ? options.config.local_model : options.config.hosted_model;
  if (carries_on(step) && !previous.state.model.empty()) run.model = previous.state.model;
  const std::optional<std::string> cargo =
      options.config.find_cargo ? options.config.find_cargo() : translate::find_cargo();
  if (!cargo)
    return Failure{"Rust is not installed, and every unit is checked with cargo. Install it from " +
                   std::string(translate::RUST_INSTALLER_SITE) + " and run again."};
  run.cargo = *cargo;
  if (run.mode == Mode::hosted && step != Step::merge) {
    Result<std::string> key = translate::hosted_key(options.config);
    if (!key) return key.failure();
    run.key = std::move(key.value());
  }

  run.sources = std::move(found.value());
  run.inventory = read_inventory(run.sources);
  run.skeleton = make_skeleton(run.inventory);
  run.units = make_units(run.inventory);
  run.unit_language.assign(run.units.size(), "c");
  // A C file that did not parse has no items: it is a unit of its own, failed with the error.
  for (const FileReading& f : run.inventory.files)
    if (!f.error.empty()) {
      run.units.push_back({f.file.generic_string(), {}, f.file.generic_string(), {}});
      run.unit_language.push_back("c");
    }
  std::set<std::string> taken;
  for (const RustModule& m : run.skeleton.modules) taken.insert(m.name);
  for (const SourceFile& f : run.sources.files) {
    if (f.language == "c") continue;
    const std::string file = f.path.generic_string();
    run.units.push_back({file, {}, file, {}});
    run.unit_language.push_back(f.language);
    run.file_modules[file] = module_for_file(file, taken);
  }

  // The state: the previous run's when it is this project's, else a new one.
  if (same) {
    run.state = previous.state;
  } else {
    // Another run's state, crate and report go: none of its files would fit this one.
    if (previous.kind != StateRead::Kind::none)
      for (const char* part : {STATE_DIR, "src", "REPORT.md", "report.json"})
        if (Status s = platform::remove_beneath(out, part); !s) return s.failure();
    run.state = RunState{};
    run.state.source = source.string();
    run.state.run_id = new_run_id();
  }
  const std::string skeleton_hash = content_hash(skeleton_text(crate_sources(run.skeleton, {})));
  std::vector<std::string> unit_names;
  for (const Unit& unit : run.units) unit_names.push_back(unit.name);
  if (carries_on(step) &&
      (run.state.skeleton_hash != skeleton_hash || run.state.units != unit_names))
    return Failure{"The source " + source.string() +
                   " changed since the run was planned; plan it again: tarnwick project plan " +
                   source.string() + " --out " + out.string()};
  if (run.state.skeleton_hash != skeleton_hash) {
    run.state.skeleton_hash = skeleton_hash;
    run.state.skeleton_status = SkeletonStatus::pending;
    run.state.module_fixes.clear();
    run.state.broken_modules.clear();
  }
  if (!carries_on(step)) {
    run.state.mode = run.mode;
    run.state.model = run.model;
    run.state.units = unit_names;
  }
  for (RustModule& m : run.skeleton.modules)
    if (auto it = run.state.module_fixes.find(m.name); it != run.state.module_fixes.end())
      m.items = it->second;
  for (const auto& [module, errors] : run.state.broken_modules) run.broken.insert(module);

  if (!carries_on(step)) {
    if (Status s = platform::make_dirs(out); !s)
      return Failure{"Could not create the output folder " + out.string() + ": " + s.error()};
    if (Status s = write_state(out, run.state); !s) return write_stopped(s.error());
  }
  if (run.state.skeleton_status == SkeletonStatus::pending && !run.skeleton.modules.empty()) {
    SkeletonFixing how;
    how.config = &run.config;
    how.cargo = run.cargo;
    how.ask = [&](const std::string& system, const std::string& user) {
      return ask(run, system, user);
    };
    Result<SkeletonFixed> fixed = fix_skeleton(run.skeleton, how);
    if (!fixed) {
      if (run.halted() && run.write_error.empty()) run.stopped_early = true;
      return fixed.failure();
    }
    run.state.module_fixes = fixed.value().fixes;
    run.state.broken_modules = fixed.value().broken;
    run.state.tokens_in += fixed.value().tokens_in;
    run.state.tokens_out += fixed.value().tokens_out;
    for (const auto& [module, errors] : fixed.value().broken) run.broken.insert(module);
    run.state.skeleton_status =
        run.broken.empty() ? SkeletonStatus::compiles : SkeletonStatus::compiles_without_some_modules;
    if (Status s = write_state(out, run.state); !s)
      return write_stopped(s.error());
  } else if (run.skeleton.modules.empty() && run.state.skeleton_status == SkeletonStatus::pending) {
    run.state.skeleton_status = SkeletonStatus::compiles;
    if (Status s = write_state(out, run.state); !s) return write_stopped(s.error());
  }

  // Units finished before whose C and signatures are unchanged are done already.
  Result<std::map<std::string, UnitRecord>> before =
      same ? read_units(out) : std::map<std::string, UnitRecord>{};
  if (!before) return before.failure();
  run.records.resize(run.units.size());
  run.phase.assign(run.units.size(), Phase::waiting);
  int done_before = 0;
  for (size_t u = 0; u < run.units.size(); ++u) {
    run.prepared.push_back(prepare_unit(run, static_cast<int>(u)));
    const auto it = before.value().find(run.units[u].name);
    const std::optional<UnitRecord> old =
        it == before.value().end() ? std::nullopt : std::optional<UnitRecord>(it->second);
    run.records[u] = run.prepared.back().record;
    if (still_holds(old, run.prepared.back().record)) {
      run.records[u] = *old;
      run.phase[u] = Phase::done;
      ++done_before;
    }
  }
  if (!carries_on(step)) {
    std::lock_guard lock(run.mutex);
    std::map<std::string, std::string> files = output_crate(run);
    // The scratch crate's manifest and lock file, under the project's own name.
    const std::string name = package_name(source_dir);
    for (const auto& [path, text] : {std::pair<std::string, std::string_view>{
                                         "Cargo.toml", translate::SCRATCH_CARGO_TOML},
                                     {"Cargo.lock", translate::SCRATCH_CARGO_LOCK}}) {
      std::string t(text);
      t.replace(t.find("checkproj"), 9, name);
      files[path] = t;
    }
    if (Status s = write_output(run, files); !s)
      return write_stopped(s.error());
  }
  return done_before;
}

RunEvent planned_event(const Run& run, int done) {
  RunEvent planned;
  planned.kind = RunEvent::Kind::planned;
  planned.total = static_cast<int>(run.units.size());
  planned.done = done;
  for (const UnitRecord& r : run.records) planned.units.push_back({r.name, r.file, r.status});
  return planned;
}

// What a run that failed to open answers: a stopped summary when it was stopped while it fixed
// the skeleton, else the failure.
Result<RunSummary> not_opened(Run& run, const Failure& failure) {
  if (!run.stopped_early) return failure;
  RunSummary summary;
  summary.total = static_cast<int>(run.units.size());
  summary.stopped = true;
  run.tell(finished_event(summary.total, 0, true));
  return summary;
}

// `cargo check` of the whole crate. A unit compiles with the units it reaches, but not always
// with everything else beside it: when the whole crate fails, the first unit in unit order whose
// results make it fail (found by halving the units kept) goes back to its stub, failed with the
// errors, and its record is saved; until the crate compiles, or what fails is no unit's.
Result<Checked> check_whole_crate(Run& run, CheckSite& site) {
  const auto crate_up_to = [&](size_t limit) {
    std::lock_guard lock(run.mutex);
    return output_crate(run, limit);
  };
  Result<Checked> whole = check(site, crate_up_to(SIZE_MAX));
  if (!whole || whole.value().passed || run.halted()) return whole;
  Result<Checked> bare = check(site, crate_up_to(0));
  if (!bare || !bare.value().passed) return whole;
  size_t good = 0;  // the units before this one compile together
  while (whole && !whole.value().passed && !run.halted()) {
    size_t bad = run.units.size();  // the units before this one do not
    std::string errors = whole.value().errors;
    while (bad - good > 1) {
      const size_t mid = good + (bad - good) / 2;
      Result<Checked> c = check(site, crate_up_to(mid));
      if (!c) return c;
      if (c.value().passed) {
        good = mid;
      } else {
        bad = mid;
        errors = c.value().errors;
      }
    }
    UnitRecord& r = run.records[bad - 1];
    if (r.items.empty()) break;  // nothing of the unit's own is in the crate to take out
    {
      std::lock_guard lock(run.mutex);
      r.items.clear();
      r.behaviour.clear();
      r.status = UnitStatus::failed;
      r.reason = "It compiled with the units it calls, but the whole crate does not compile "
                 "with it, so its stub is back. The errors:\n" + errors;
    }
    if (!save(run, r)) return Failure{run.write_error};
    tell_unit(run, r, static_cast<int>(r.rounds.size()));
    good = bad;  // with that unit a stub, the units up to it are those that compiled
    whole = check(site, crate_up_to(SIZE_MAX));
  }
  return whole;
}

// The end of a run, local or merged: the whole crate checked (a unit that breaks it goes back
// to its stub), written to the output folder, clippy on it in the sandbox, and the report.
Result<RunSummary> finish(Run& run) {
  ReportInput report;
  report.source = run.state.source;
  report.mode = run.mode;
  report.model = run.model;
  if (run.mode == Mode::hosted)
    if (auto it = run.options.prices.find(run.model); it != run.options.prices.end())
      report.price = it->second;
  if (run.mode == Mode::local) report.price = settings::Price{0, 0};
  report.state = run.state;
  report.stopped = run.halted();

  if (!report.stopped) {
    Result<CheckSite> site = new_site(run.config, run.cargo);
    Result<Checked> checked = site ? check_whole_crate(run, site.value())
                                   : Result<Checked>(site.failure());
    if (!run.write_error.empty()) return write_stopped(run.write_error);
    if (checked) {
      report.crate_compiles = checked.value().passed;
      report.crate_errors = checked.value().errors;
    } else {
      report.crate_errors = checked.error();
    }
    std::map<std::string, std::string> final_crate;
    {
      std::lock_guard lock(run.mutex);
      final_crate = output_crate(run);
      if (Status s = write_output(run, final_crate); !s) return write_stopped(s.error());
    }
    std::string all_rust;
    for (const auto& [path, text] : final_crate) all_rust += text + "\n";
    behaviour::CheckOptions clippy;
    clippy.stop = &run.halt;
    if (site && !run.halted()) {
      report.safety = behaviour::safety_lines(site.value().checker, all_rust, clippy);
      const translate::Checker& checker = site.value().checker;
      if (!checker.sandbox)
        report.safety.push_back("Checked without a sandbox: " + checker.unconfined_because.why +
                                "; to check in one, " + checker.unconfined_because.remedy + ".");
    }
    report.stopped = run.halted();
  }
  report.units = run.records;
  if (Status s = write_report(run.out, report); !s)
    return write_stopped(s.error());
  RunSummary summary = summarize(report);
  summary.report = run.out / "REPORT.md";
  run.tell(finished_event(summary.total, summary.counts.finished(),
                          summary.stopped));
  return summary;
}

// Renews a claim's lease every third of it while its unit is worked on.
class LeaseKeeper {
 public:
  LeaseKeeper(const fs::path& out, const std::string& unit, const Claim& claim,
              std::chrono::seconds lease)
      : out_(out), unit_(unit), claim_(claim), lease_(lease), thread_([this] { keep(); }) {}
  ~LeaseKeeper() {
    done_.request();
    thread_.join();
  }
  LeaseKeeper(const LeaseKeeper&) = delete;
  LeaseKeeper& operator=(const LeaseKeeper&) = delete;

 private:
  void keep() {
    const auto every = std::chrono::duration_cast<std::chrono::milliseconds>(lease_) / 3;
    while (platform::wait_unless_stopped(&done_, every)) {
      claim_.expires = SystemClock::now() + lease_;
      // A claim taken over after our lease ran out is no longer renewed; the unit's record,
      // written whole, is the same work whoever writes it last.
      if (!renew_claim(out_, unit_, claim_)) return;
    }
  }
  fs::path out_;
  std::string unit_;
  Claim claim_;
  std::chrono::seconds lease_;
  platform::StopSignal done_;
  std::thread thread_;
};

// Marks the units whose records other workers have finished since.
Status read_finished(Run& run) {
  for (size_t u = 0; u < run.units.size(); ++u) {
    if (run.phase[u] == Phase::done) continue;
    Result<std::optional<UnitRecord>> r = read_unit(run.out, run.units[u].name);
    if (!r) return r.failure();
    if (!still_holds(r.value(), run.prepared[u].record)) continue;
    drop_drafts(*r.value());
    std::lock_guard lock(run.mutex);
    run.records[u] = std::move(*r.value());
    run.phase[u] = Phase::done;
  }
  return ok_status();
}

bool ready(const Run& run, size_t u) {
  if (run.phase[u] != Phase::waiting) return false;
  for (int c : run.units[u].callees)
    if (run.phase[c] != Phase::done) return false;
  return true;
}

}  // namespace

Result<RunSummary> run_project(const RunOptions& options,
                               const std::function<void(const RunEvent&)>& on_event) {
  Run run{options, on_event};
  StopWatch watch(run);
  const Result<int> opened = open_run(run, Step::local);
  if (!opened) return not_opened(run, opened.failure());
  run.tell(planned_event(run, opened.value()));

  unsigned jobs = options.jobs > 0 ? static_cast<unsigned>(options.jobs)
                                   : std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min<unsigned>(jobs, std::max<size_t>(1, run.units.size()));
  std::vector<std::thread> workers;
  for (unsigned j = 0; j < jobs; ++j) workers.emplace_back([&] { worker(run); });
  for (std::thread& t : workers) t.join();
  if (!run.write_error.empty()) return write_stopped(run.write_error);
  return finish(run);
}

Result<RunSummary> plan_project(const RunOptions& options,
                                const std::function<void(const RunEvent&)>& on_event) {
  Run run{options, on_event};
  StopWatch watch(run);
  const Result<int> opened = open_run(run, Step::plan);
  if (!opened) return not_opened(run, opened.failure());
  run.tell(planned_event(run, opened.value()));
  RunSummary summary;
  summary.total = static_cast<int>(run.units.size());
  for (const UnitRecord& r : run.records) ++summary.counts[r.status];
  summary.tokens_in = run.state.tokens_in;
  summary.tokens_out = run.state.tokens_out;
  return summary;
}

Result<RunSummary> work_project(const RunOptions& options, const Shard& shard,
                                const std::function<void(const RunEvent&)>& on_event) {
  if (shard.count < 1 || shard.index < 0 || shard.index >= shard.count)
    return Failure{"A shard is I/N with 0 <= I < N."};
  if (shard.lease < std::chrono::seconds(3)) return Failure{"A lease lasts 3 seconds or more."};
  Run run{options, on_event};
  StopWatch watch(run);
  const Result<int> opened = open_run(run, Step::work);
  if (!opened) return not_opened(run, opened.failure());
  run.tell(planned_event(run, opened.value()));
  const auto owns = [&](size_t u) { return static_cast<int>(u % shard.count) == shard.index; };

  // What each unit of the shard waits for, all the way down: the only units of other shards it
  // ever takes.
  std::vector<std::vector<int>> below(run.units.size());
  for (size_t u = 0; u < run.units.size(); ++u)
    if (owns(u)) below[u] = reachable_units(run.units, static_cast<int>(u));

  Claim mine{new_worker_id(), platform::host_name(), static_cast<long>(::getpid()), {}};
  std::string gave_up;  // why a unit could not be worked on: the model did not answer
  for (;;) {
    if (run.halted()) break;
    if (Status s = read_finished(run); !s) return s.failure();
    bool own_left = false;
    std::vector<bool> needed(run.units.size(), false);
    for (size_t u = 0; u < run.units.size(); ++u) {
      if (!owns(u) || run.phase[u] == Phase::done) continue;
      own_left = true;
      for (int c : below[u]) needed[c] = true;
    }
    if (!own_left) break;
    // Its own units first, then the units of other shards that its own wait for, when they are
    // ready and unclaimed or their claim expired: a shard whose task has not started yet (a
    // cluster may run fewer tasks at once than there are) or whose worker died holds up no one.
    int next = -1;
    std::optional<Claim> previous;
    for (const bool own : {true, false}) {
      for (size_t u = 0; u < run.units.size() && next < 0; ++u) {
        if (owns(u) != own || (!own && !needed[u]) || !ready(run, u)) continue;
        mine.expires = SystemClock::now() + shard.lease;
        Result<Claimed> claimed = claim_unit(run.out, run.units[u].name, mine);
        if (!claimed) return write_stopped(claimed.error());
        if (claimed.value().kind == Claimed::Kind::held) continue;
        // Finished by its holder between our look and our claim: nothing to do.
        const Result<std::optional<UnitRecord>> done = read_unit(run.out, run.units[u].name);
        if (!done) return done.failure();
        if (still_holds(done.value(), run.prepared[u].record)) {
          if (Status s = release_claim(run.out, run.units[u].name, mine); !s)
            return write_stopped(s.error());
          continue;
        }
        next = static_cast<int>(u);
        previous = claimed.value().previous;
      }
      if (next >= 0) break;
    }
    if (next < 0) {
      // Everything left waits on units in other workers' hands.
      platform::wait_unless_stopped(&run.halt, POLL);
      continue;
    }
    const std::string& name = run.units[next].name;
    if (previous) {
      RunEvent e;
      e.kind = RunEvent::Kind::took_over;
      e.unit = name;
      e.file = run.units[next].file;
      e.reason = "worker " + previous->worker + " on " + previous->host + " (pid " +
                 std::to_string(previous->pid) + ")";
      run.tell(e);
    }
    run.phase[next] = Phase::running;
    {
      LeaseKeeper keeper(run.out, name, mine, shard.lease);
      process_unit(run, next, run.prepared[next]);
    }
    const Status released = release_claim(run.out, name, mine);
    if (!run.write_error.empty()) return write_stopped(run.write_error);
    if (!released) return write_stopped(released.error());
    if (run.phase[next] == Phase::done && is_finished(run.records[next].status)) {
      tell_unit(run, run.records[next], static_cast<int>(run.records[next].rounds.size()));
      continue;
    }
    const std::string why = run.phase[next] == Phase::done ? run.records[next].reason : "stopped";
    run.phase[next] = Phase::waiting;
    if (!run.halted()) {
      // The model did not answer: the unit stays for the next worker, and this one ends.
      gave_up = "Unit " + name + " could not be translated: " + why;
      break;
    }
  }
  RunSummary summary;
  for (size_t u = 0; u < run.units.size(); ++u) {
    if (!owns(u)) continue;
    ++summary.total;
    ++summary.counts[run.phase[u] == Phase::done ? run.records[u].status : UnitStatus::pending];
    summary.tokens_in += run.phase[u] == Phase::done ? run.records[u].tokens_in : 0;
    summary.tokens_out += run.phase[u] == Phase::done ? run.records[u].tokens_out : 0;
  }
  summary.stopped = run.halted();
  run.tell(finished_event(summary.total, summary.total - summary.counts[UnitStatus::pending], summary.stopped));
  if (!gave_up.empty()) return Failure{gave_up};
  return summary;
}

Result<RunSummary> merge_project(const RunOptions& options,
                                 const std::function<void(const RunEvent&)>& on_event) {
  Run run{options, on_event};
  StopWatch watch(run);
  const Result<int> opened = open_run(run, Step::merge);
  if (!opened) return not_opened(run, opened.failure());
  std::vector<std::string> left;
  for (size_t u = 0; u < run.units.size(); ++u)
    if (run.phase[u] != Phase::done) left.push_back(run.units[u].name);
  run.tell(planned_event(run, opened.value()));
  if (!left.empty())
    return Failure{std::to_string(left.size()) + (left.size() == 1 ? " unit is" : " units are") +
                   " not finished yet (" + left.front() + (left.size() > 1 ? ", ..." : "") +
                   "): run the workers again (tarnwick project work " + run.out.string() +
                   " --shard I/N), then merge."};
  return finish(run);
}

Result<ProjectProgress> project_progress(const fs::path& out_folder) {
  std::error_code ec;
  const fs::path out = fs::weakly_canonical(fs::absolute(out_folder, ec), ec);
  if (Status s = check_output_folder(out); !s) return s.failure();
  Result<RunState> planned = planned_state(out);
  if (!planned) return planned.failure();
  ProjectProgress p;
  p.total = static_cast<int>(planned.value().units.size());
  for (const std::string& name : planned.value().units) {
    const Result<std::optional<UnitRecord>> r = read_unit(out, name);
    if (!r) return r.failure();
    const UnitStatus s =
        r.value() && is_finished(r.value()->status) ? r.value()->status : UnitStatus::pending;
    ++p.counts[s];
  }
  const Result<std::vector<Claim>> claims = read_claims(out);
  if (!claims) return claims.failure();
  const auto now = SystemClock::now();
  for (const Claim& c : claims.value()) {
    if (c.expires > now) {
      ++p.working;
      ++p.hosts[c.host];
    } else {
      ++p.expired;
    }
  }
  const Result<bool> reported = platform::file_beneath(out, "report.json");
  if (!reported) return reported.failure();
  p.merged = p.counts[UnitStatus::pending] == 0 && reported.value();
  p.hosted = planned.value().mode == Mode::hosted;
  return p;
}

}  // namespace tarnwick::project
