/*
 * Hands out a run's units so that callees come before callers, gathers their records, builds the
 * output crate from them and meters what the model costs. A unit goes from waiting to running in
 * take_ready and ends in done; the crate is then put together from the items its record holds.
 * RunProgress's public methods take its lock, and the helpers ending in _locked expect it held,
 * because a std::mutex cannot be locked twice by one thread. A failed write or a refused
 * reservation requests the run's halt, after which take_ready gives out nothing more.
 */
#include "project/run_context.h"

#include <algorithm>

#include "platform/files.h"
#include "project/report.h"
#include "project/run.h"

namespace tarnwick::project {

// Both vectors are indexed by unit and need one entry for each unit of the plan, since take_ready
// and output_crate index them without a bounds check. Units count as not taken again.
void RunProgress::reset(std::vector<UnitRecord> records, std::vector<Phase> phases) {
  std::lock_guard lock(mutex_);
  records_ = std::move(records);
  phases_ = std::move(phases);
  taken_.assign(records_.size(), false);
}

UnitRecord RunProgress::record(std::size_t u) const {
  std::lock_guard lock(mutex_);
  return records_[u];
}

std::vector<UnitRecord> RunProgress::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

Phase RunProgress::phase(std::size_t u) const {
  std::lock_guard lock(mutex_);
  return phases_[u];
}

void RunProgress::set_phase(std::size_t u, Phase phase) {
  std::lock_guard lock(mutex_);
  phases_[u] = phase;
}

// Record and phase change under one lock, so whoever sees the phase as done also sees the result.
// It notifies nobody: call wake afterwards, or threads waiting for this unit's callers may sleep
// on.
void RunProgress::done(std::size_t u, UnitRecord record) {
  std::lock_guard lock(mutex_);
  records_[u] = std::move(record);
  phases_[u] = Phase::done;
}

std::map<std::string, std::string> RunProgress::items(std::size_t u) const {
  std::lock_guard lock(mutex_);
  return records_[u].items;
}

std::optional<std::size_t> RunProgress::take_ready(const RunPlan& plan,
                                                   const platform::StopSignal& halt) {
  std::unique_lock lock(mutex_);
  std::optional<std::size_t> next;
  // The lowest waiting unit whose callees are done wins. With unit 2 calling 0 and 1, and phases
  // done, running, waiting, nothing is ready and the thread sleeps; once 1 is done and wake is
  // called, 2 is given out. Callees must form no cycle, as its units would wait for each other
  // until a halt.
  changed_.wait(lock, [&] {
    if (halt.requested()) return true;
    bool all_done = true;
    for (std::size_t u = 0; u < plan.units.size(); ++u) {
      if (phases_[u] != Phase::done) all_done = false;
      if (phases_[u] != Phase::waiting) continue;
      bool ready = true;
      for (int c : plan.units[u].callees) ready = ready && phases_[c] == Phase::done;
      if (ready) {
        next = u;
        return true;
      }
    }
    return all_done;
  });
  // A halt that arrives after a unit was picked leaves it waiting and untaken, so never_taken
  // still counts it.
  if (!next || halt.requested()) return std::nullopt;
  // Marked under the same lock that picked it, so two threads cannot get the same unit.
  phases_[*next] = Phase::running;
  taken_[*next] = true;
  return next;
}

int RunProgress::never_taken() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (std::size_t u = 0; u < records_.size(); ++u)
    n += !taken_[u] && !is_finished(records_[u].status);
  return n;
}

void RunProgress::wake() {
  // Taken so that a waiter between its look and its wait cannot miss the change.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

std::map<std::string, std::string> RunProgress::output_crate(const RunPlan& plan,
                                                             std::size_t limit) const {
  std::lock_guard lock(mutex_);
  return output_crate_locked(plan, limit);
}

std::map<std::string, std::string> RunProgress::output_crate_locked(const RunPlan& plan,
                                                                    std::size_t limit) const {
  std::map<std::string, std::string> bodies, extra;
  // A limit of 2 in a plan of five units takes in units 0 and 1 only; SIZE_MAX is cut to the
  // number of units.
  for (std::size_t u = 0; u < std::min(limit, plan.units.size()); ++u) {
    if (plan.unit_language[u] == "c") {
      for (const auto& [id, item] : records_[u].items) bodies[id] = item;
    } else if (!records_[u].items.empty()) {
      // A file unit gives its whole module as one item, so the first is used; a C unit gives one
      // item per key.
      extra[plan.file_modules.at(plan.units[u].file)] = records_[u].items.begin()->second;
    }
  }
  return crate_files(plan, bodies, extra);
}

Status RunProgress::write_output(const RunPlan& plan,
                                 const std::map<std::string, std::string>& files) {
  std::lock_guard lock(mutex_);
  return write_output_locked(plan, files);
}

Status RunProgress::write_output_locked(const RunPlan& plan,
                                        const std::map<std::string, std::string>& files) {
  for (const auto& [path, text] : files) {
    // Files whose text equals the last successful write are skipped. The text is remembered only
    // after the write succeeds, so a file that failed is tried again next time.
    if (auto it = written_.find(path); it != written_.end() && it->second == text) continue;
    if (Status s = platform::replace_beneath(plan.out, path, text); !s) return s;
    written_[path] = text;
  }
  return ok_status();
}

// Building and writing share one lock, so a thread holding an older picture of the crate cannot
// write it over a newer one.
Status RunProgress::write_crate(const RunPlan& plan) {
  std::lock_guard lock(mutex_);
  return write_output_locked(plan, output_crate_locked(plan, SIZE_MAX));
}

std::optional<UnitRecord> RunProgress::back_to_stub(std::size_t u, const std::string& reason) {
  std::lock_guard lock(mutex_);
  UnitRecord& r = records_[u];
  // No items means the crate already has the stub, so the record, with its status and reason,
  // stays as it was.
  if (r.items.empty()) return std::nullopt;
  r.items.clear();
  r.behaviour.clear();
  r.status = UnitStatus::failed;
  r.reason = reason;
  return r;
}

void RunProgress::write_failed(const std::string& error) {
  std::lock_guard lock(mutex_);
  if (write_error_.empty()) write_error_ = error;
}

std::string RunProgress::write_error() const {
  std::lock_guard lock(mutex_);
  return write_error_;
}

bool ModelWatch::ended(const UnitRecord& r) {
  const std::optional<std::string> why =
      r.status == UnitStatus::pending ? translate::unreachable_reason(r.reason) : std::nullopt;
  std::lock_guard lock(mutex_);
  in_a_row_ = why ? in_a_row_ + 1 : 0;
  if (in_a_row_ < MAX_UNREACHABLE) return false;
  // Here `why` is set: without a reason the row was just put back to 0, below MAX_UNREACHABLE.
  gone_ = *why;
  return true;
}

std::string ModelWatch::gone() const {
  std::lock_guard lock(mutex_);
  return gone_;
}

void Spending::limit(double budget, std::optional<settings::Price> price) {
  std::lock_guard lock(mutex_);
  budget_ = budget;
  price_ = price;
}

std::optional<double> Spending::reserve(std::uint64_t in, std::uint64_t out) {
  std::lock_guard lock(mutex_);
  const double cost = cost_of(price_, in, out);
  // Requests in flight count as well, so parallel ones cannot pass the budget together. With a
  // budget of 1.00, 0.60 spent and 0.30 reserved, a cost of 0.05 fits (0.95) and 0.20 does not
  // (1.10). A budget of 0 refuses nothing.
  if (budget_ > 0 && spent_ + reserved_ + cost > budget_) return std::nullopt;
  reserved_ += cost;
  return cost;
}

// `reserved` must be what reserve returned, given back once; otherwise reserved_ drifts and later
// requests are judged against a wrong sum.
void Spending::settle(double reserved, std::uint64_t in, std::uint64_t out) {
  std::lock_guard lock(mutex_);
  reserved_ -= reserved;
  spent_ += cost_of(price_, in, out);
}

double Spending::spent() const {
  std::lock_guard lock(mutex_);
  return spent_;
}

double Spending::budget() const {
  std::lock_guard lock(mutex_);
  return budget_;
}

// The options and the callback are kept by reference, so both must outlive the run.
Run::Run(const RunOptions& options, const std::function<void(const RunEvent&)>& on_event)
    : options(options), halt(options.config.stop), on_event_(on_event) {}

void Run::tell(const RunEvent& e) {
  if (!on_event_) return;
  // The lock is held during the callback, so the callback must not call tell itself.
  std::lock_guard lock(event_mutex_);
  on_event_(e);
}

void Run::write_failed(const std::string& error) {
  // The error is stored before the halt, so a thread that sees the halt for this failure can
  // already read why.
  progress.write_failed(error);
  halt.request();
}

std::string model_address(const RunPlan& plan) {
  return translate::server_base(plan.mode == Mode::local ? plan.config.local_url
                                                         : plan.config.hosted_url);
}

void Run::over_budget() {
  over_budget_ = true;
  halt.request();
}

std::string Run::budget_line() const {
  if (!over_budget_) return {};
  return "Stopped before passing the budget of " + dollars(spending.budget()) + " (spent " +
         dollars(spending.spent()) +
         "); run it again, with a larger --budget or none, to resume where it stopped.";
}

Result<translate::ModelReply> ask_within_budget(const RunPlan& plan, Run& run,
                                                const std::string& system, const std::string& user,
                                                std::uint64_t out_tokens) {
  // Past this point each path settles the reservation exactly once, whether the request fails,
  // comes back uncounted or comes back counted.
  const std::optional<double> reserved =
      run.spending.reserve(tokens_of(system) + tokens_of(user), out_tokens);
  if (!reserved) {
    run.over_budget();
    return Failure{"Stopped before passing the budget.", Failure::Kind::stopped};
  }
  Result<translate::ModelReply> reply = ask(plan, system, user);
  if (!reply) {
    run.spending.settle(*reserved, 0, 0);
  } else if (reply.value().tokens_in == 0 && reply.value().tokens_out == 0) {
    // A server that does not count is taken to have used what was reckoned.
    run.spending.settle(*reserved, tokens_of(system) + tokens_of(user), out_tokens);
  } else {
    run.spending.settle(*reserved, reply.value().tokens_in, reply.value().tokens_out);
  }
  return reply;
}

Result<translate::ModelReply> ask(const RunPlan& plan, const std::string& system,
                                  const std::string& user) {
  translate::ModelCall call;
  call.url = plan.mode == Mode::local ? plan.config.local_url : plan.config.hosted_url;
  call.local = plan.mode == Mode::local;
  call.api_key = plan.key;
  call.model = plan.model;
  call.stop = plan.config.stop;
  call.wait_scale = plan.config.retry_wait_scale;
  return translate::ask_model(call, system, user);
}

namespace {
constexpr std::string_view ANSWER_ITEMS = "items in ";
}  // namespace

std::string answer_items_key(const std::string& module, const std::string& first) {
  return std::string(ANSWER_ITEMS) + module + " of " + first;
}

std::map<std::string, std::string> crate_files(const RunPlan& plan,
                                               const std::map<std::string, std::string>& bodies,
                                               const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> files = crate_sources(plan.skeleton, bodies);
  std::set<std::string> added;  // the module files answers' items went into
  // The map is sorted, so the keys with this prefix lie side by side, starting at lower_bound.
  for (auto it = bodies.lower_bound(std::string(ANSWER_ITEMS));
       it != bodies.end() && it->first.starts_with(ANSWER_ITEMS); ++it) {
    // In "items in parse of parse.c:first" the prefix takes 9 characters and " of " is found at
    // 14, which leaves the 5 of "parse".
    const std::string module =
        it->first.substr(ANSWER_ITEMS.size(), it->first.find(" of ") - ANSWER_ITEMS.size());
    const std::string path = "src/" + module + ".rs";
    if (!files.contains(path)) continue;
    files[path] += "\n" + it->second + "\n";
    added.insert(path);
  }
  // Done once all answers are appended, so that repeats between units of one module are found too;
  // other files keep their text untouched.
  for (const std::string& path : added) files[path] = without_repeated_items(files[path]);
  // Comes before the per-file modules are declared, so their `pub mod` lines are not filtered by
  // `broken`.
  files["src/lib.rs"] = without_modules(files["src/lib.rs"], plan.broken);
  for (const auto& [module, rust] : extra) {
    files["src/lib.rs"] += "pub mod " + module + ";\n";
    files["src/" + module + ".rs"] = rust;
  }
  return files;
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

bool save(const RunPlan& plan, Run& run, const UnitRecord& r) {
  if (Status s = write_unit(plan.out, r); !s) {
    run.write_failed(s.error());
    return false;
  }
  return true;
}

// Adds a full stop only where the error lacks one, so "disk full" and "disk full." read the same.
Failure write_stopped(const std::string& error) {
  return {error + (error.ends_with(".") ? "" : ".") +
              " The run stopped; once the output folder can be written again (is there room on "
              "its disk?), run it again to resume.",
          Failure::Kind::io};
}

RunEvent planned_event(const RunPlan& plan, const RunProgress& progress, int done) {
  RunEvent planned;
  planned.kind = RunEvent::Kind::planned;
  planned.total = static_cast<int>(plan.units.size());
  planned.done = done;
  for (const UnitRecord& r : progress.records())
    planned.units.push_back({r.name, r.file, r.status});
  planned.estimate = plan.estimate;
  return planned;
}

RunEvent finished_event(int total, int done, bool stopped) {
  RunEvent e;
  e.kind = RunEvent::Kind::finished;
  e.total = total;
  e.done = done;
  e.stopped = stopped;
  return e;
}

}  // namespace tarnwick::project
