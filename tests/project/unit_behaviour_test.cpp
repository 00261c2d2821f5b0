// The behaviour check of a project's units, run by the real run with a scripted model, the real
// cargo, compiler and sandbox: each translated function against its C, a callee in another file
// of the project linked into the C side.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "project/project.h"
#include "project/unit_behaviour.h"
#include "scripted_model.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::TempDir;

// a.c calls b.c's add_one; clamp100's translation clamps at 99, not 100.
const std::map<std::string, std::string> PROJECT = {
    {"b.h", "int add_one(int x);\n"},
    {"b.c", "#include \"b.h\"\nint add_one(int x) { return x + 1; }\n"},
    {"a.c", "#include \"b.h\"\nint twice_plus(int x) { return add_one(x) * 2; }\n"
            "int clamp100(int x) { return x > 100 ? 100 : x; }\n"},
};
const std::map<std::string, std::string> BODIES = {
    {"add_one", "x + 1"},
    {"twice_plus", "add_one(x) * 2"},
    {"clamp100", "x.min(99)"},
};

ScriptedReply translations(const RecordedRequest& r) {
  std::string rust;
  for (const std::string& sig : testing::kept_signatures(testing::user_text(r)))
    rust += sig + " {\n    " + BODIES.at(testing::name_in(sig)) + "\n}\n\n";
  const std::string text = "```rust\n" + rust + "```";
  return {200, nlohmann::json{{"choices", {{{"message", {{"content", text}}}}}}}.dump()};
}

TEST(UnitBehaviour, EachFunctionAgainstItsCWithItsCalleesFromOtherFiles) {
  const std::optional<fs::path> cargo = testing::toolchain_cargo();
  ASSERT_TRUE(cargo.has_value()) << "cargo is needed for this test";
  TempDir tmp;
  for (const auto& [name, text] : PROJECT) testing::write_file(tmp / "src" / name, text);
  ScriptedServer server{[](size_t, const RecordedRequest& r) { return translations(r); }};
  std::atomic<bool> told{true};

  RunOptions o;
  o.source = tmp / "src";
  o.out = tmp / "out";
  o.jobs = 2;
  o.config.scratch_dir = tmp / "cache" / "tarnwick_check";
  o.config.find_cargo = [&]() -> std::optional<std::string> { return cargo->string(); };
  o.config.unconfined_told = &told;
  o.config.local_url = server.url("/v1/chat/completions");
  behaviour::CheckOptions check;
  check.budget = 200;
  o.check_unit = [check](const UnitToCheck& u) { return check_unit_behaviour(u, check); };

  std::map<std::string, RunEvent> last;
  const Result<RunSummary> summary =
      run_project(o, [&](const RunEvent& e) { if (e.kind == RunEvent::Kind::unit) last[e.unit] = e; });
  ASSERT_TRUE(summary.ok()) << summary.error();
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last.at("add_one").status, UnitStatus::agrees) << last.at("add_one").reason;
  EXPECT_EQ(last.at("twice_plus").status, UnitStatus::agrees) << last.at("twice_plus").reason;
  const RunEvent& clamp = last.at("clamp100");
  ASSERT_EQ(clamp.status, UnitStatus::differs) << clamp.reason;
  // Its counterexample shows the Rust's 99 where the C gives 100.
  EXPECT_NE(clamp.reason.find("99"), std::string::npos) << clamp.reason;
  EXPECT_EQ(summary.value().counts[UnitStatus::agrees], 2);
  EXPECT_EQ(summary.value().counts[UnitStatus::differs], 1);
}

}  // namespace
}  // namespace tarnwick::project
