/*
 * Builds the application's folders and program paths from environment variables, read afresh on
 * each call, and from the running executable's location. Only helper_program looks at the disk;
 * the other paths may not exist.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace tarnwick::platform {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}

// `$xdg_var/tarnwick` when the variable is absolute, else `$HOME/home_sub/tarnwick`.
std::optional<std::filesystem::path> xdg_dir(const char* xdg_var, const char* home_sub) {
  // A relative value is passed over: with XDG_CONFIG_HOME=cfg and HOME=/home/u, app_data_dir gives
  // /home/u/.config/tarnwick.
  if (auto xdg = env_path(xdg_var); xdg && xdg->is_absolute()) return *xdg / "tarnwick";
  if (auto home = env_path("HOME")) return *home / home_sub / "tarnwick";
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> cargo_fallback() {
  if (auto cargo_home = env_path("CARGO_HOME")) return *cargo_home / "bin" / "cargo";
  if (auto home = env_path("HOME")) return *home / ".cargo" / "bin" / "cargo";
  return std::nullopt;
}

std::optional<std::filesystem::path> helper_program(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::filesystem::path> places;
  // When the link cannot be read, only the build's folder is tried.
  if (!ec) places = {self.parent_path(), self.parent_path() / ".." / "libexec" / "tarnwick"};
  places.emplace_back(TARNWICK_BUILT_HELPERS);
  for (const std::filesystem::path& dir : places) {
    const std::filesystem::path program = dir / name;
    // The first match wins, and normalising removes the `..`: from /usr/bin,
    // /usr/bin/../libexec/tarnwick/x becomes /usr/libexec/tarnwick/x.
    if (::access(program.c_str(), X_OK) == 0) return program.lexically_normal();
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform
