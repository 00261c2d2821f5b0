#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "translate/model_client.h"
#include "translate/toolchain.h"

namespace tarnwick::translate {

// Number of `cargo check` runs in one translation.
inline constexpr int MAX_ATTEMPTS = 5;

inline constexpr std::string_view RUST_INSTALLER_SITE = "https://rustup.rs";

// The name of the scratch crate's folder inside the cache folder.
inline constexpr std::string_view SCRATCH_CRATE_NAME = "tarnwick_check";

// The scratch crate's manifest: no dependencies, so a draft using an outside crate fails.
inline constexpr std::string_view SCRATCH_CARGO_TOML =
    "[package]\nname = \"checkproj\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n";

// Where a translation sends its requests, how it finds cargo and the key, and where it checks.
// The defaults are what the application uses.
struct TranslateConfig {
  std::string hosted_url{HOSTED_URL};
  std::string local_url{LOCAL_URL};
  std::function<std::optional<std::string>()> find_cargo;  // empty: the real discovery
  std::function<std::optional<std::string>()> lookup_key;  // empty: the key store
  std::optional<std::filesystem::path> scratch_dir;        // none: cache folder / tarnwick_check
  std::string sandbox_program = "bwrap";  // empty: checks run unconfined, drafts guarded
  std::chrono::milliseconds check_time_limit = CHECK_TIME_LIMIT;
  // Set once a result has told the user that checks run without a sandbox: they are told once.
  std::atomic<bool>* unconfined_told = nullptr;  // null: once per run of the application
};

// The translate command with an explicit configuration.
Result<std::string> translate(const TranslateConfig& config, const std::string& c_source,
                              const std::string& mode, const std::string& source_lang);

// Body of `translate`: the Rust for the output panel, or the error text.
Result<std::string> translate_command(const std::string& c_source, const std::string& mode,
                                      const std::string& source_lang);

}  // namespace tarnwick::translate
