#pragma once

// What the project tests share: the fixture project copied where a test may change it, and
// `cargo check` of a crate's sources with the real toolchain.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "project/inventory.h"
#include "project/sources.h"
#include "support/files.h"
#include "translate/scratch.h"
#include "translate/toolchain.h"

namespace tarnwick::testing {

// The inventory of the C project in `folder`; empty, with the test failed, when it has none.
inline project::Inventory inventory_of(const std::filesystem::path& folder) {
  Result<project::ProjectSources> sources = project::find_sources(folder);
  if (!sources) {
    ADD_FAILURE() << sources.error();
    return {};
  }
  return project::read_inventory(sources.value());
}

// The fixture project's files, copied into `to`.
inline void copy_fixture(const std::filesystem::path& to) {
  for (const auto& e : std::filesystem::directory_iterator(PROJECT_FIXTURE))
    std::filesystem::copy_file(e.path(), to / e.path().filename());
}

// The fixture project copied into `to`/src with a compilation database for it in `to`/build
// (its paths are absolute, so it is written where it is used). Answers the database's path.
inline std::filesystem::path fixture_with_compile_commands(const std::filesystem::path& to) {
  std::filesystem::create_directories(to / "src");
  copy_fixture(to / "src");
  const std::string build = (to / "build").string();
  std::string db = "[";
  for (const char* file : {"parse.c", "util.c"}) {
    db += std::string(db.size() > 1 ? "," : "") + "\n  {\"directory\": \"" + build +
          "\", \"file\": \"../src/" + file + "\", \"arguments\": [\"cc\", \"-I../src\", " +
          "\"-DNDEBUG\", \"-std=c11\", \"-c\", \"../src/" + file + "\"]}";
  }
  write_file(to / "build" / "compile_commands.json", db + "\n]\n");
  return to / "build" / "compile_commands.json";
}

// `cargo check` of a fresh crate holding `files` ("src/lib.rs" ...): none when it passes,
// else cargo's errors (or why it could not run).
inline std::optional<std::string> cargo_check(const std::map<std::string, std::string>& files) {
  const std::optional<std::string> cargo = translate::find_cargo();
  if (!cargo) return "cargo is needed for this test";
  TempDir scratch;  // outlives the crate, which goes first
  Result<translate::ScratchCrate> crate = translate::ScratchCrate::create(scratch / "crates");
  if (!crate) return crate.error();
  for (const auto& [path, text] : files)
    if (Status s = crate.value().write(path, text); !s) return s.error();
  Result<translate::Checker> checker =
      translate::prepare_checker(*cargo, crate.value().dir(), "", crate.value().home());
  if (!checker) return checker.error();
  Result<translate::CheckResult> r = translate::run_check(checker.value(), crate.value().dir());
  if (!r) return r.error();
  if (r.value().passed) return std::nullopt;
  return r.value().errors;
}

}  // namespace tarnwick::testing
