#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Programs confined to one folder: they see that folder, the system's programs and libraries,
// and the folders named read-only; nothing else of the machine, no network, none of our
// environment and no process outside their own.
namespace tarnwick::platform {

// Where the confined program finds its folder, and the empty private home it gets.
inline constexpr const char* SANDBOX_WORK_DIR = "/work";
inline constexpr const char* SANDBOX_HOME = "/home/sandbox";

struct Confinement {
  std::string sandbox_program;                    // bubblewrap: "bwrap", or a path to it
  std::filesystem::path work_dir;                 // read-write at SANDBOX_WORK_DIR, the cwd
  std::vector<std::filesystem::path> read_only;   // read-only, each at its own path
  std::vector<std::string> env;                   // the whole environment, "NAME=value"
};

// The program and arguments that run `program args` confined as `c` says.
std::vector<std::string> confined_command(const Confinement& c, const std::string& program,
                                          const std::vector<std::string>& args);

// Why no sandbox can be made here, and what the user can do about it; in words for the user.
struct NoSandbox {
  std::string why;     // "bubblewrap (bwrap) isn't installed"
  std::string remedy;  // "install it (Debian, Ubuntu: sudo apt install bubblewrap)"
};

// None when a sandbox as `c` describes can be made here, else why not.
std::optional<NoSandbox> sandbox_unavailable(const Confinement& c);

}  // namespace tarnwick::platform
