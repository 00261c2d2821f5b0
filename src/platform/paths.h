#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where the application keeps its files on this system.
namespace tarnwick::platform {

// The application data folder (key file, update marker): `$XDG_CONFIG_HOME/tarnwick` when
// XDG_CONFIG_HOME is absolute, else `$HOME/.config/tarnwick`; none without a usable HOME.
std::optional<std::filesystem::path> app_data_dir();

// The per-user private cache folder that holds the scratch crate: `$XDG_CACHE_HOME/tarnwick`
// when absolute, else `$HOME/.cache/tarnwick`; none without a usable HOME.
std::optional<std::filesystem::path> cache_dir();

// Where a user-installed cargo lives when it is not on the search path:
// `$CARGO_HOME/bin/cargo`, else `$HOME/.cargo/bin/cargo`.
std::optional<std::filesystem::path> cargo_fallback();

// A program of the application's own that it runs as a helper, `name`: beside the running
// executable, in `../libexec/tarnwick` from it (as installed), or where the build put it; none
// when it is in none of these.
std::optional<std::filesystem::path> helper_program(const std::string& name);

}  // namespace tarnwick::platform
