#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/stop.h"
#include "translate/model_client.h"
#include "translate/scratch.h"
#include "translate/toolchain.h"
#include "translate/translate.h"

// The translate -> check -> fix loop that every translation runs: a single file, a project's
// unit and a project's skeleton. The caller says how a draft is checked (which crate files it
// becomes and what counts as its errors); the loop asks, checks and sends the errors back.
namespace tarnwick::translate {

// The failure of a hosted request without a key, everywhere a key is looked for.
inline constexpr std::string_view NO_KEY_TEXT =
    "No API key yet. Click \u2699 and paste your Anthropic key, or switch to \U0001F512 Local "
    "mode.";

// The key for the hosted model: the configuration's lookup, else the key store. Fails with
// NO_KEY_TEXT (bad input) when there is none.
Result<std::string> hosted_key(const TranslateConfig& config);

// A scratch crate and its checker: where a translation checks its drafts.
struct CheckSite {
  ScratchCrate crate;
  Checker checker;
  std::set<std::string> written;  // the files the checks wrote, blanked once no longer given
};

// A fresh scratch crate in the configuration's folder and its checker for `cargo`.
Result<CheckSite> new_check_site(const TranslateConfig& config, const std::string& cargo);

// `cargo check` of `files` (path in the crate: text) in `site`. Without a sandbox, files that
// would read outside the crate while they compile, or a crate holding anything Tarnwick did not
// write, are refused, not compiled: the result says so as a failed check's errors.
Result<CheckResult> check_files(CheckSite& site, const std::map<std::string, std::string>& files);

// What one check of a draft gave, as the fix request carries it.
struct Verdict {
  bool passed = false;
  std::string errors;  // capped; empty when it passed
};

struct ModelRequest {
  std::string system;
  std::string user;
};

// Asks the model once; its waits may be reported by the caller's own means.
using AskModel =
    std::function<Result<ModelReply>(const std::string& system, const std::string& user)>;

struct FixLoop {
  AskModel ask;
  // The first draft's request; none: `draft` is the first draft, in hand already.
  std::optional<ModelRequest> first;
  std::string draft;
  int checks = MAX_ATTEMPTS;  // the most checks with errors before the loop gives up
  // The last check's errors are sent back too, and the loop ends with that fix, unchecked.
  bool fix_after_last = false;
  // Once the first draft is in hand, before its check (a checker that is made only then).
  std::function<Status()> before_checks;
  // Checks one draft. Empty: nothing is checked, the first draft is the answer.
  std::function<Result<Verdict>(const std::string& draft)> check;
  // The request that sends a draft's errors back.
  std::function<ModelRequest(const std::string& draft, const std::string& errors)> fix;
  // Reports asking (the first request), replied, checking and checked; `round` counts the
  // loop's own drafts and checks from 1.
  std::function<void(const Progress&)> on_progress;
  const platform::StopSignal* stop = nullptr;
};

// How the loop ended: the draft that passed, or after `checks` the last draft (the unchecked
// fix, with fix_after_last) and the last errors.
struct Fixed {
  bool passed = false;
  std::string draft;
  std::string errors;
  int checks = 0;
};

// Runs the loop. Fails (kind stopped) as soon as the stop signal is requested, with a text that
// says after which step it stopped and shows the last draft (STOPPED_BEFORE_A_DRAFT when there
// was none); fails as the model did (kind model), or as a check that could not run.
Result<Fixed> fix_loop(const FixLoop& loop);

}  // namespace tarnwick::translate
