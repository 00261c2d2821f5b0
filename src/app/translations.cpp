/*
 * Keeps count of the translations asked for and not yet begun, so that one stop reaches both the
 * running one and those still queued, and writes progress and findings as JSON for the page. A
 * translation passes through asked, then begin, then end, which the Running from begin calls when
 * destroyed. The mutex guards the counts and the current signal, since these calls come from
 * different threads.
 */
#include "app/translations.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

void Translations::asked() {
  std::lock_guard lock(mutex_);
  ++waiting_;
}

std::unique_ptr<Running> Translations::begin() {
  auto signal = std::make_shared<platform::StopSignal>();
  std::lock_guard lock(mutex_);
  if (waiting_ > 0) --waiting_;
  // Stopped requests are the oldest, so they begin first. With two waiting, stop sets this to 2; a
  // third asked for afterwards begins after those two have used it up, and runs normally.
  if (stop_waiting_ > 0) {
    --stop_waiting_;
    signal->request();
  }
  running_ = signal;
  // The callback holds `this`, so this object must outlive the Running.
  return std::make_unique<Running>(signal, [this] { end(); });
}

void Translations::end() {
  std::lock_guard lock(mutex_);
  running_.reset();
}

bool Translations::stop() {
  std::lock_guard lock(mutex_);
  const bool any = running_ || waiting_ > 0;
  if (running_) running_->request();
  // Set, not added to: a second stop with the same two waiting leaves 2, not 4, which would stop
  // later requests.
  stop_waiting_ = waiting_;
  return any;
}

std::string progress_json(const translate::Progress& p) {
  using translate::Progress;
  nlohmann::ordered_json j;
  // In the order of Progress::Step.
  static constexpr const char* STEPS[] = {"asking", "checking", "checked", "waiting", "replied"};
  j["step"] = STEPS[static_cast<int>(p.step)];
  j["round"] = p.round;
  j["rounds"] = translate::MAX_ATTEMPTS;
  if (p.step == Progress::Step::checked) {
    j["passed"] = p.passed;
    j["errors"] = p.errors.count;
    j["first"] = p.errors.first;
    j["draft"] = p.draft;
    j["output"] = p.output;
  }
  if (p.step == Progress::Step::waiting) {
    j["reason"] = p.reason;
    j["wait"] = p.wait.count();
    j["attempt"] = p.attempt;
    j["attempts"] = p.attempts;
  }
  if (p.step == Progress::Step::replied) j["cut"] = p.cut;
  // With its default handler dump throws on invalid UTF-8; here such bytes become U+FFFD and the
  // event still goes out.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string behaviour_progress_json(const std::string& phase) {
  nlohmann::ordered_json j;
  j["step"] = "behaviour";
  j["phase"] = phase;
  return j.dump();
}

nlohmann::json findings_json(const behaviour::Findings& f) {
  using Status = behaviour::FunctionReport::Status;
  nlohmann::json lines = nlohmann::json::array();
  for (const behaviour::FunctionReport& r : f.report.functions)
    lines.push_back({{"status", r.status == Status::agrees    ? "agrees"
                                : r.status == Status::differs ? "differs"
                                                              : "not_checked"},
                     {"text", r.line}});
  return {{"summary", f.report.summary},
          {"lines", std::move(lines)},
          {"notes", f.report.notes},
          {"safety", f.safety},
          {"differences", behaviour::differences_text(f.report)},
          {"stopped", f.stopped}};
}

}  // namespace tarnwick
