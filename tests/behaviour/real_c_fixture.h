#pragma once

// A check through the real cargo, sandbox and C compiler, as the behaviour tests of real C run
// it: each test gets a scratch crate of its own under a temporary folder.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "behaviour/check.h"
#include "platform/sandbox.h"
#include "support/files.h"
#include "translate/translate.h"

namespace tarnwick::behaviour {

class RealC : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Confinement probe{"bwrap", tmp.path(), {}, {}};
    if (auto why = platform::sandbox_unavailable(probe)) GTEST_SKIP() << why->why;
    const std::optional<std::string> found = translate::find_cargo();
    ASSERT_TRUE(found.has_value());
    cargo = *found;
    config.scratch_dir = tmp / "cache" / "tarnwick_check";
  }

  Findings check(const std::string& c, const std::string& rust, CheckOptions options = {}) {
    Result<translate::ScratchCrate> crate = translate::new_scratch_crate(config);
    if (!crate) throw std::runtime_error(crate.error());
    Result<translate::Checker> checker = translate::scratch_checker(config, cargo, crate.value());
    if (!checker) throw std::runtime_error(checker.error());
    if (options.budget == DEFAULT_BUDGET) options.budget = 300;
    return check_behaviour(checker.value(), crate.value(), c, rust, options);
  }

  static const FunctionReport& of(const Findings& f, const std::string& name) {
    for (const FunctionReport& r : f.report.functions)
      if (r.name == name || r.name.starts_with(name + " ")) return r;
    throw std::runtime_error("no line for " + name + " in: " + f.report.summary);
  }

  testing::TempDir tmp;
  translate::TranslateConfig config;
  std::string cargo;
};

}  // namespace tarnwick::behaviour
