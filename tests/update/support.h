#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace tarnwick::update::testing {

using tarnwick::testing::read_file;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_file;

// Puts back the environment variables the update code reads, whatever a test did to them.
class EnvFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One process as /proc shows it: its state letter and its parent.
struct ProcEntry {
  pid_t pid;
  char state;
  pid_t parent;
};

inline std::optional<ProcEntry> proc_entry(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  ProcEntry e{pid, 0, 0};
  if (!(rest >> e.state >> e.parent)) return std::nullopt;
  return e;
}

// The processes whose parent is this test process, zombies included.
inline std::vector<ProcEntry> children_of_self() {
  std::vector<ProcEntry> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto e = proc_entry(std::stoi(name)); e && e->parent == getpid()) out.push_back(*e);
  }
  return out;
}

}  // namespace tarnwick::update::testing
