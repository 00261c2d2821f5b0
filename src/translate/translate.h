#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/stop.h"
#include "translate/model_client.h"
#include "translate/scratch.h"
#include "translate/toolchain.h"

namespace tarnwick::translate {

// Number of `cargo check` runs in one translation.
inline constexpr int MAX_ATTEMPTS = 5;

inline constexpr std::string_view RUST_INSTALLER_SITE = "https://rustup.rs";

// The name of the folder of scratch crates inside the cache folder.
inline constexpr std::string_view SCRATCH_CRATE_NAME = "tarnwick_check";

// One step of a translation, reported as it happens. The texts are valid during the report.
struct Progress {
  enum class Step {
    asking,    // the request for the first draft is out
    checking,  // `round` (1 to MAX_ATTEMPTS) is being checked
    checked,   // `round` was checked: `draft`, `passed` and `output`; a fix request follows
               // unless it passed
    waiting,   // the request for draft `round` was refused for a passing reason: `reason`;
               // try `attempt` of `attempts` follows after `wait`
    replied,   // the reply that is draft `round` arrived; `cut` when it ended at the token
               // limit, so the draft is incomplete
  } step;
  int round = 0;
  std::string_view draft{};
  bool passed = false;
  std::string_view output{};  // what cargo check said, as a fix request carries it
  ErrorSummary errors{};
  bool cut = false;
  std::string_view reason{};
  std::chrono::milliseconds wait{0};
  int attempt = 0;
  int attempts = 0;
  std::uint64_t tokens_in = 0, tokens_out = 0;  // replied: what the server counted, else 0
};

// Where a translation sends its requests, how it finds cargo and the key, and where it checks.
// The defaults are what the application uses.
struct TranslateConfig {
  std::string hosted_url{HOSTED_URL};
  std::string local_url{LOCAL_URL};
  std::string hosted_model{HOSTED_MODEL};
  std::string local_model{LOCAL_MODEL};
  double retry_wait_scale = 1.0;  // waits before a retry are multiplied by this (tests)
  std::function<std::optional<std::string>()> find_cargo;  // empty: the real discovery
  std::function<std::optional<std::string>()> lookup_key;  // empty: the key store
  // The folder that holds the scratch crates; none: cache folder / tarnwick_check.
  std::optional<std::filesystem::path> scratch_dir;
  std::string sandbox_program = "bwrap";  // empty: checks run unconfined, drafts guarded
  std::chrono::milliseconds check_time_limit = CHECK_TIME_LIMIT;
  // Set once a result has told the user that checks run without a sandbox: they are told once.
  std::atomic<bool>* unconfined_told = nullptr;      // null: once per run of the application
  std::function<void(const Progress&)> on_progress;  // empty: steps are not reported
  // Requested: the request or check under way is dropped at once and the translation fails
  // with a text that says after which step it stopped, with the last draft.
  const platform::StopSignal* stop = nullptr;
  // The first request's system and user texts when they are not the translation's own (a
  // request to fix how the translation behaves); the loop after it is the same.
  std::optional<std::pair<std::string, std::string>> first_request;
};

// Where the scratch crates live: the configured folder, else the cache folder's
// tarnwick_check. Fails with the scratch crate's text when there is no cache folder.
Result<std::filesystem::path> scratch_dir(const TranslateConfig& config);

// A fresh scratch crate in the configuration's folder; fails with the scratch crate's texts.
Result<ScratchCrate> new_scratch_crate(const TranslateConfig& config);

// The checker for `cargo` on the scratch crate `crate`, with the configuration's sandbox, time
// limit and stop signal.
Result<Checker> scratch_checker(const TranslateConfig& config, const std::string& cargo,
                                const ScratchCrate& crate);

// The translate command with an explicit configuration.
Result<std::string> translate(const TranslateConfig& config, const std::string& c_source,
                              const std::string& mode, const std::string& source_lang);

// Body of `translate`: the Rust for the output panel, or the error text.
Result<std::string> translate_command(const std::string& c_source, const std::string& mode,
                                      const std::string& source_lang);

// The text a stopped translation ends with when it stopped before any draft arrived.
inline constexpr std::string_view STOPPED_BEFORE_A_DRAFT =
    "Stopped before the first draft arrived \u2014 nothing was produced.";

}  // namespace tarnwick::translate
