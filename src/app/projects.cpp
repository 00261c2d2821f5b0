/*
 * Answers the page's project commands: each takes text arguments and returns an Outcome, a JSON
 * value or an error text. Opening a project or choosing its output folder updates the remembered
 * list, and the units shown then come from the records in that output folder. A run checks its
 * arguments, claims the single run slot in ProjectRuns, and passes its events through an
 * EventBatcher, whose own thread sends them on while the run's thread works. The run and stop
 * commands share one ProjectRuns, so a stop reaches the run from another thread. Paths and texts
 * from disk go through lossy UTF-8 conversion in several places before they enter JSON.
 */
#include "app/projects.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "base/text.h"
#include "keystore/keystore.h"
#include "platform/browser.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "project/estimate.h"
#include "project/report.h"
#include "project/run_options.h"
#include "settings/settings.h"
#include "translate/fix_loop.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using project::UnitStatus;
using Args = std::vector<std::string>;

// The C of a unit that is a whole file (a language other than C) is shown up to this size.
constexpr std::uintmax_t MAX_SHOWN_SOURCE = 1u << 20;

// Invalid UTF-8 is replaced instead of making the dump throw. This matters in send_pending, which
// runs on the batcher's thread: an exception that left that thread would end the process.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The error_code overload keeps a failed lookup from throwing; a path that cannot be examined
// counts as no folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The folder's own name, also for a path that ends with a separator.
std::string folder_name(const std::string& folder) {
  // "/a/b/" normalizes to a path with an empty filename, so its parent "/a/b" supplies "b". A bare
  // root has no name even then, and the full text is returned.
  fs::path p = fs::path(folder).lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  const std::string name = to_utf8_lossy(p.filename().string());
  return name.empty() ? folder : name;
}

// Sources are compared as text, so "/a/b" and "/a/b/" count as two projects. Empty means no output
// folder is known, either because none was chosen or because the list could not be read.
std::string remembered_out(const std::string& source) {
  const std::optional<fs::path> file = projects_file_path();
  if (!file) return "";
  for (const RememberedProject& p : read_projects(*file))
    if (p.source == source) return p.out;
  return "";
}

// Passing no `out` keeps the output folder already remembered and just moves the project to the
// front.
void remember(const std::string& source, const std::optional<std::string>& out) {
  // Failing to remember loses only the convenience: the project opens all the same.
  if (const std::optional<fs::path> file = projects_file_path())
    (void)remember_project(*file, source, out);
}

// The project as the page opens it. Units that cannot be read are none, and `outProblem` says why.
json project_json(const std::string& source, const std::string& out, const Result<json>& units) {
  json p = {{"source", source},
            {"name", folder_name(source)},
            {"out", out},
            {"outExists", !out.empty() && is_folder(out)},
            {"units", units ? units.value() : json::array()}};
  if (!units) p["outProblem"] = units.error();
  return p;
}

Outcome open_project(const std::string& folder) {
  // A relative path is refused because it would be resolved against the process's working
  // directory, which the page knows nothing of.
  if (!fs::path(folder).is_absolute() || !is_folder(folder))
    return {false, "Couldn't open " + folder_name(folder) + ": the folder is gone."};
  const std::string out = remembered_out(folder);
  remember(folder, std::nullopt);
  // A project opens even when its output folder cannot be read, so that another can be chosen.
  return {true, project_json(folder, out, out.empty() ? json::array() : recorded_units_json(out))};
}

Outcome set_project_output(const std::string& folder, const std::string& out) {
  if (!fs::path(out).is_absolute()) return {false, "Choose a folder on this computer."};
  // The records are read before anything is remembered, so a folder whose records cannot be read
  // does not replace the earlier choice.
  const Result<json> units = recorded_units_json(out);
  if (!units) return {false, units.error()};
  remember(folder, out);
  const json p = project_json(folder, out, units);
  return {true, {{"out", out}, {"outExists", p["outExists"]}, {"units", p["units"]}}};
}

Outcome recent_projects() {
  json list = json::array();
  const std::optional<fs::path> file = projects_file_path();
  if (!file) return {true, list};
  for (const RememberedProject& p : read_projects(*file)) {
    // Projects whose folder is gone still take one of the shown places; the page learns of it from
    // "exists".
    if (list.size() == RECENT_PROJECTS_SHOWN) break;
    list.push_back({{"source", p.source},
                    {"name", folder_name(p.source)},
                    {"out", p.out},
                    {"exists", is_folder(p.source)}});
  }
  return {true, list};
}

// The page's list of what it leaves out: a JSON array of texts; anything else is none.
std::vector<std::string> left_out_named(const std::string& text) {
  std::vector<std::string> out;
  // Parsing without exceptions yields a discarded value for bad text, which is not an array and so
  // gives an empty list. In an array, elements that are not text are skipped: ["a", 1, "b"] gives
  // "a" and "b".
  const json j = json::parse(text, nullptr, false);
  if (j.is_array())
    for (const json& e : j)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// The estimate as the page shows it.
json estimate_json(const project::Estimate& e) {
  // "seconds" and "time" carry the same duration, once as a number and once in words.
  return {{"files", e.files},        {"functions", e.functions},
          {"units", e.units},        {"toSend", e.to_send},
          {"leftOut", e.left_out},   {"tokensIn", e.tokens_in},
          {"tokensOut", e.tokens_out}, {"cost", e.cost},
          {"priced", e.priced},      {"seconds", e.time.count()},
          {"time", project::duration_words(e.time)}};
}

// The project as it is read at once, in memory: its files, its functions by file, and every
// unit with its functions, pending.
Outcome project_units(const std::string& folder) {
  // Apart from the source, the options keep their defaults: the saved settings are not loaded
  // here, and no estimate is returned.
  project::RunOptions options;
  options.source = folder;
  const Result<project::ProjectPreview> preview = project::preview_project(options, false);
  if (!preview) return {false, preview.error()};
  const project::ProjectPreview& p = preview.value();
  json functions = json::array();
  for (const auto& [id, file] : p.functions) functions.push_back({{"id", id}, {"file", file}});
  json units = json::array();
  for (const project::Unit& u : p.units)
    units.push_back({{"unit", u.name}, {"file", u.file}, {"status", "pending"}, {"ids", u.ids}});
  return {true, {{"source", folder}, {"files", p.files}, {"functions", functions}, {"units", units}}};
}

// What a run of `folder` in `mode` would send with `left_out` left out: the estimate, and each
// unit it would send with its own.
Outcome preview_project(const std::string& folder, const std::string& mode,
                        std::vector<std::string> left_out) {
  // The mode is checked before mode_named sees it, so the page gets an error text that quotes what
  // it sent.
  if (mode != "local" && mode != "hosted") return {false, "Unknown mode " + mode + "."};
  project::RunOptions options = project::run_options(settings::load_settings().settings);
  options.source = folder;
  options.mode = project::mode_named(mode);
  options.left_out = std::move(left_out);
  const Result<project::ProjectPreview> preview = project::preview_project(options, true);
  if (!preview) return {false, preview.error()};
  const project::Estimate& e = preview.value().estimate;
  json units = json::array();
  for (const project::UnitEstimate& u : e.sent)
    units.push_back({{"unit", u.unit}, {"tokensIn", u.tokens_in}, {"tokensOut", u.tokens_out}});
  return {true, {{"source", folder}, {"units", units}, {"estimate", estimate_json(e)}}};
}

json summary_json(const project::RunSummary& s) {
  json counts = json::object();
  // Going through ALL_STATUSES gives each of them a key, also when its count is zero, so the page
  // need not handle absent ones.
  for (UnitStatus k : project::ALL_STATUSES) counts[status_key(k)] = s.counts[k];
  return {{"total", s.total},
          {"counts", counts},
          {"tokensIn", s.tokens_in},
          {"tokensOut", s.tokens_out},
          {"cost", s.cost},
          {"stopped", s.stopped},
          {"report", to_utf8_lossy(s.report.string())}};
}

// Runs the project as the command line does, with the window's settings and mode; its events
// go to the page in batches.
Outcome run_project(const AppHandle& app, ProjectRuns& runs, const Args& a) {
  // The indices follow the argument list in project_commands: source, out, mode, leftOut, budget.
  // Changing that order means changing them here too.
  const std::string& mode = a[2];
  if (mode != "local" && mode != "hosted") return {false, "Unknown mode " + mode + "."};
  const settings::Loaded loaded = settings::load_settings();
  project::RunOptions options = project::run_options(loaded.settings);
  options.source = a[0];
  options.out = a[1];
  options.mode = project::mode_named(mode);
  options.left_out = left_out_named(a[3]);
  char* end = nullptr;
  options.budget = std::strtod(a[4].c_str(), &end);
  // The whole text must be a number: "12.5" leaves `end` at the terminator, while "12x" stops at
  // the x. Empty text is tested separately, since there `end` is at the terminator as well. The
  // negated comparison refuses NaN along with negative amounts, which a plain `< 0` would let
  // through.
  if (a[4].empty() || *end != '\0' || !(options.budget >= 0))
    return {false, "The budget " + a[4] + " is no amount of dollars."};
  if (mode == "hosted") {
    std::optional<std::string> key = keystore::lookup_key();
    if (!key) return {false, std::string(translate::NO_KEY_TEXT)};
    // The key is looked up once, before the run slot is claimed, and the callback hands out copies
    // of it. A missing key thus ends the command before anything starts, and the run does not go
    // back to the key store through this callback.
    options.config.lookup_key = [key = std::move(*key)] { return std::optional<std::string>(key); };
  }
  // A placeholder, since the result must outlive the block below; the run overwrites it.
  Result<project::RunSummary> result = Failure{""};
  {
    // Destruction order matters in this block: `batcher` is declared after `running`, so it goes
    // first, joining its thread and sending the last batch. The page is therefore sent the final
    // events before the run is released and before the command answers.
    const std::unique_ptr<ProjectRuns::Running> running = runs.begin();
    if (!running) return {false, "A project run is under way already."};
    options.config.stop = running->stop();
    EventBatcher batcher(a[1], [app](const std::string& payload) {
      if (app.emit) app.emit(PROJECT_RUN_EVENT, payload);
    });
    result = project::run_project(options,
                                  [&batcher](const project::RunEvent& e) { batcher.add(e); });
  }
  if (!result) return {false, result.error()};
  return {true, summary_json(result.value())};
}

// One unit as its record in the output folder holds it.
Outcome project_unit(const std::string& out, const std::string& name, const std::string& mode) {
  const Result<std::optional<project::UnitRecord>> record = project::read_unit(out, name);
  if (!record) return {false, record.error()};
  // A successful read may still find no record; that gets its own text, apart from a read failure.
  if (!record.value()) return {false, "Nothing is recorded of " + name + " yet."};
  const project::UnitRecord& r = *record.value();
  std::string rust;
  // Items are separated by a blank line, with none before the first: "A" and "B" become "A\n\nB".
  for (const auto& [id, item] : r.items) rust += (rust.empty() ? "" : "\n\n") + item;
  std::string c = r.c;
  if (c.empty()) {
    // A unit of another language is its whole file, read from the project as it is now.
    const project::StateRead state = project::read_state(out);
    // If the state or the file cannot be read, or no source is recorded, `c` stays empty and the
    // rest of the unit is still answered.
    if (state.kind == project::StateRead::Kind::read && !state.state.source.empty()) {
      const fs::path file = fs::path(state.state.source) / r.file;
      const platform::UserFileRead read = platform::read_user_file(file, MAX_SHOWN_SOURCE);
      if (read.kind == platform::UserFileRead::Kind::read) c = to_utf8_lossy(read.content);
    }
  }
  json rounds = json::array();
  for (const project::Round& round : r.rounds)
    rounds.push_back({{"draft", round.draft}, {"errors", round.errors}, {"passed", round.passed}});
  double cost = 0;
  // The cost is worked out from the recorded tokens at the price of the hosted model set now, so
  // changing the model or its price changes it for old units too. It is zero in local mode and for
  // a model without a price.
  if (mode == "hosted") {
    const settings::Settings s = settings::load_settings().settings;
    if (auto price = s.prices.find(s.hosted_model); price != s.prices.end())
      cost = project::cost_of(price->second, r.tokens_in, r.tokens_out);
  }
  return {true,
          {{"unit", r.name},
           {"file", r.file},
           {"status", status_key(r.status)},
           {"reason", r.reason},
           {"behaviour", r.behaviour},
           {"c", c},
           {"rust", rust},
           {"rounds", rounds},
           {"tokensIn", r.tokens_in},
           {"tokensOut", r.tokens_out},
           {"cost", cost}}};
}

Outcome open_project_report(const std::string& out) {
  // Having no report to open is an answer of false, not an error; errors are kept for a check that
  // fails.
  if (!fs::path(out).is_absolute()) return {true, false};
  const Result<bool> there = platform::file_beneath(out, "REPORT.md");
  if (!there) return {false, there.error()};
  if (!there.value()) return {true, false};
  return {true, platform::launch_file(fs::path(out) / "REPORT.md")};
}

}  // namespace

// Without a settings path there is none here either; callers then remember nothing and list
// nothing.
std::optional<fs::path> projects_file_path() {
  const std::optional<fs::path> settings = settings::settings_file_path();
  if (!settings) return std::nullopt;
  return settings->parent_path() / PROJECTS_FILE_NAME;
}

std::vector<RememberedProject> read_projects(const fs::path& file) {
  std::vector<RememberedProject> projects;
  const platform::OwnFileRead read = platform::read_own_file(file);
  if (read.kind != platform::OwnFileRead::Kind::read) return projects;
  const json j = json::parse(read.content, nullptr, false);
  // The order of these tests is needed: on a const JSON object, operator[] with an absent key is
  // undefined behaviour, so contains() must come first. The same holds for the fields of each
  // entry below.
  if (!j.is_object() || !j.contains("projects") || !j["projects"].is_array()) return projects;
  for (const json& p : j["projects"]) {
    if (!p.is_object() || !p.contains("source") || !p["source"].is_string()) continue;
    RememberedProject r;
    r.source = p["source"].get<std::string>();
    // A missing or non-text "out" leaves the field empty but keeps the entry; an entry without a
    // usable source is dropped.
    if (p.contains("out") && p["out"].is_string()) r.out = p["out"].get<std::string>();
    if (!r.source.empty()) projects.push_back(std::move(r));
  }
  return projects;
}

Status remember_project(const fs::path& file, const std::string& source,
                        const std::optional<std::string>& out) {
  std::vector<RememberedProject> projects = read_projects(file);
  RememberedProject first{source, out.value_or("")};
  const auto same = [&source](const RememberedProject& p) { return p.source == source; };
  if (auto it = std::find_if(projects.begin(), projects.end(), same); it != projects.end()) {
    // With A, B, C in the file, remembering C without `out` gives C, A, B, and C keeps its folder.
    // The old value must be taken before the erase invalidates the iterator.
    if (!out) first.out = it->out;
    projects.erase(it);
  }
  projects.insert(projects.begin(), first);
  // The newest is at the front, so cutting the tail drops the projects opened longest ago.
  if (projects.size() > MAX_REMEMBERED_PROJECTS) projects.resize(MAX_REMEMBERED_PROJECTS);
  json list = json::array();
  for (const RememberedProject& p : projects)
    list.push_back({{"source", p.source}, {"out", p.out}});
  // The settings folder may not exist yet, so it is made before the file is written into it.
  if (Status made = platform::make_dirs(file.parent_path()); !made) return made;
  return platform::replace_file(file, json{{"projects", list}}.dump(1) + "\n");
}

const char* status_key(UnitStatus status) {
  return status == UnitStatus::not_checked ? "not_checked" : project::status_name(status);
}

// Any kind other than planned and finished is sent as "unit"; a new kind needs its own branch
// before the last return.
json event_json(const project::RunEvent& e) {
  using Kind = project::RunEvent::Kind;
  if (e.kind == Kind::planned) {
    json units = json::array();
    for (const project::PlannedUnit& u : e.units)
      units.push_back({{"unit", u.unit}, {"file", u.file}, {"status", status_key(u.status)}});
    return {{"kind", "planned"}, {"total", e.total}, {"done", e.done}, {"units", units}};
  }
  if (e.kind == Kind::finished) return {{"kind", "finished"}, {"stopped", e.stopped}};
  return {{"kind", "unit"},          {"unit", e.unit},     {"file", e.file},
          {"status", status_key(e.status)}, {"round", e.round}, {"reason", e.reason},
          {"tokensIn", e.tokens_in}, {"tokensOut", e.tokens_out}};
}

Result<json> recorded_units_json(const fs::path& out) {
  // These point into the map held by `by_name`, which must stay alive and unchanged until the loop
  // that builds the list is done.
  std::vector<const project::UnitRecord*> records;
  const Result<std::map<std::string, project::UnitRecord>> by_name = project::read_units(out);
  if (!by_name) return Failure{by_name.error()};
  for (const auto& [name, r] : by_name.value()) records.push_back(&r);
  // The map yields units by name, and the stable sort keeps that order within a file. Units a in
  // z.c, b in m.c and c in m.c come out as b, c, a; a plain sort could swap b and c.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto* a, const auto* b) { return a->file < b->file; });
  json units = json::array();
  for (const project::UnitRecord* r : records)
    units.push_back({{"unit", r->name}, {"file", r->file}, {"status", status_key(r->status)}});
  return units;
}

EventBatcher::EventBatcher(std::string out, Send send, std::chrono::milliseconds every)
    : out_(std::move(out)), send_(std::move(send)), every_(every) {
  // The thread uses the other members at once, so it starts in the body, after they are
  // initialized.
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!ending_) {
      // Adding an event does not wake the thread; it waits for the interval or the destructor. A
      // spurious wake-up merely sends a batch early.
      wake_.wait_for(lock, every_);
      send_pending(lock);
    }
    // Events may arrive while send_pending has the lock released, and `ending_` may be set in that
    // same gap. The loop then stops with events still waiting, and this call sends them.
    send_pending(lock);
  });
}

EventBatcher::~EventBatcher() {
  {
    // The lock must be released before the join, because the thread needs it to leave its wait and
    // finish.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void EventBatcher::add(const project::RunEvent& event) {
  // The JSON is built before locking, so threads reporting events hold each other up less.
  json j = event_json(event);
  std::lock_guard lock(mutex_);
  if (event.kind != project::RunEvent::Kind::unit) {
    // What follows a plan or an end comes after it.
    unit_at_.clear();
    pending_.push_back(std::move(j));
    return;
  }
  // The size before the push is the index the new event will get. If a unit sits at index 2 and
  // changes twice more, slot 2 is overwritten twice and one event is sent. After a plan the map is
  // empty, so the unit gets a fresh slot behind the plan.
  const auto [at, added] = unit_at_.try_emplace(event.unit, pending_.size());
  if (added)
    pending_.push_back(std::move(j));
  else
    pending_[at->second] = std::move(j);
}

// Called with the lock held and returns with it held, but releases it while sending, so a slow
// receiver does not block add().
void EventBatcher::send_pending(std::unique_lock<std::mutex>& lock) {
  if (pending_.empty()) return;
  const json batch = {{"out", out_}, {"events", std::move(pending_)}};
  pending_ = json::array();
  // The stored indices refer to the batch just taken; kept, they would point past the end of the
  // new array.
  unit_at_.clear();
  lock.unlock();
  send_(dump(batch));
  lock.lock();
}

// The signal is shared with the returned Running, whose callback holds a plain pointer to this
// object, so ProjectRuns must outlive it.
std::unique_ptr<ProjectRuns::Running> ProjectRuns::begin() {
  std::lock_guard lock(mutex_);
  if (running_) return nullptr;
  running_ = std::make_shared<platform::StopSignal>();
  return std::make_unique<Running>(running_, [this] { end(); });
}

void ProjectRuns::end() {
  std::lock_guard lock(mutex_);
  running_.reset();
}

// This only requests the stop: the slot stays taken until end(), so begin() still refuses and a
// second stop() also returns true.
bool ProjectRuns::stop() {
  std::lock_guard lock(mutex_);
  if (!running_) return false;
  running_->request();
  return true;
}

std::vector<Command> project_commands(AppHandle app) {
  // The run and stop commands each hold a share of this object, which keeps it alive as long as
  // either of them exists.
  auto runs = std::make_shared<ProjectRuns>();
  return {
      // Reading a folder and the output folder's records may take a while on a slow disk.
      {"open_project", {"folder"}, Runs::worker,
       [](const Args& a) { return open_project(a[0]); }},
      {"set_project_output", {"folder", "out"}, Runs::worker,
       [](const Args& a) { return set_project_output(a[0], a[1]); }},
      {"recent_projects", {}, Runs::worker, [](const Args&) { return recent_projects(); }},
      // A run lasts minutes: it has a worker of its own, and answers when it ends.
      // These read the whole project's C: on a worker, as the page shows it at once.
      {"project_units", {"folder"}, Runs::worker,
       [](const Args& a) { return project_units(a[0]); }},
      {"preview_project", {"folder", "mode", "leftOut"}, Runs::worker,
       [](const Args& a) { return preview_project(a[0], a[1], left_out_named(a[2])); }},
      // leftOut: a JSON array of files and function ids; budget: US dollars, "0" for none.
      {"run_project", {"source", "out", "mode", "leftOut", "budget"}, Runs::worker,
       [app, runs](const Args& a) { return run_project(app, *runs, a); }},
      {"stop_project", {}, Runs::main_thread,
       [runs](const Args&) { return Outcome{true, runs->stop()}; }},
      {"project_unit", {"out", "unit", "mode"}, Runs::worker,
       [](const Args& a) { return project_unit(a[0], a[1], a[2]); }},
      {"open_project_report", {"out"}, Runs::main_thread,
       [](const Args& a) { return open_project_report(a[0]); }},
  };
}

}  // namespace tarnwick
