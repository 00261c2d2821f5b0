#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/running.h"
#include "behaviour/check.h"
#include "platform/stop.h"
#include "translate/translate.h"

namespace tarnwick {

// The translations the page has asked for and not yet had its answer to, and the means to stop
// them: the one running and any still waiting for the worker.
class Translations {
 public:
  // On the main thread, when the page asks for a translation.
  void asked();
  // On the worker, as a translation begins: the translation under way until the answer goes,
  // its stop signal already requested when Stop came while it waited.
  std::unique_ptr<Running> begin();
  // Stops the running translation and every waiting one. Whether there was any.
  bool stop();

 private:
  void end();

  std::mutex mutex_;
  int waiting_ = 0;
  int stop_waiting_ = 0;
  std::shared_ptr<platform::StopSignal> running_;
};

// The payload of a `translate-progress` event, compact JSON:
// {"step":"asking"|"checking"|"checked"|"waiting"|"replied","round":n,"rounds":5} and, once
// checked, "passed", "errors" (a count), "first" (the first error in a few words), "draft" and
// "output"; while waiting, "reason", "wait" (milliseconds), "attempt" and "attempts"; with a
// reply, "cut".
std::string progress_json(const translate::Progress& progress);

// The payload of a `translate-progress` event of the behaviour check:
// {"step":"behaviour","phase":"reading"|"building"|"running"|"clippy"}.
std::string behaviour_progress_json(const std::string& phase);

// The behaviour check's answer to the page: {"summary", "lines": [{"status", "text"}],
// "safety": [texts], "differences": the text a fix request shows, "stopped"}.
nlohmann::json findings_json(const behaviour::Findings& findings);

}  // namespace tarnwick
