// Real C end to end: the C library an npm package vendors, run through the whole project run
// with the real cargo and a scripted model that answers each unit with exactly what it was
// given (the functions' stubs, the data's items). No unit fails, the crate compiles, and no
// initialized global is lost.
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "project/data_units.h"
#include "project/macro_units.h"
#include "project/run.h"
#include "scripted_model.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::TempDir;

// The block of a data or macro request that holds the items to keep, as the crate has them.
ScriptedReply items_answer(const std::string& user) {
  const std::string start = user.find("Replace this item, keeping its name:") != std::string::npos
                                ? "keeping its name:\n\n```rust\n"
                                : "keeping each one's name, type and form:\n\n```rust\n";
  const size_t at = user.find(start);
  if (at == std::string::npos) return testing::local_reply("no items asked for");
  const size_t from = at + start.size();
  return testing::local_reply("```rust\n" + user.substr(from, user.find("```", from) - from) +
                              "```");
}

TEST(VendoredC, AVendoredLibraryRunsEndToEndWithNothingLost) {
  const fs::path lib = fs::path(REAL_C_DIR) / "deps" / "lz4" / "lib";
  if (!fs::exists(lib / "lz4.c"))
    GTEST_SKIP() << "npm could not fetch " << REAL_C_PACKAGE << " into " << REAL_C_DIR
                 << " (see the real_c_fetch test's output)";
  testing::ScriptedRun checks;
  ASSERT_FALSE(checks.cargo.empty()) << "cargo is needed for this test";
  const fs::path& tmp = checks.tmp.path();
  fs::create_directories(tmp / "src");
  for (const auto& e : fs::directory_iterator(lib))
    if (e.path().extension() == ".c" || e.path().extension() == ".h")
      fs::copy_file(e.path(), tmp / "src" / e.path().filename());

  ScriptedServer server([](size_t, const RecordedRequest& r) {
    if (testing::system_text(r) == DATA_PROMPT || testing::system_text(r) == MACRO_PROMPT)
      return items_answer(testing::user_text(r));
    return testing::project_answer(r, {});
  });
  const RunOptions o =
      checks.run_options(tmp / "src", tmp / "out", 8, server.url("/v1/chat/completions"));
  const Result<RunSummary> r = run_project(o, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();

  const nlohmann::json report = nlohmann::json::parse(testing::read_file(o.out / "report.json"));
  EXPECT_EQ(report["crate"]["compiles"], true) << testing::read_file(o.out / "REPORT.md");
  ASSERT_GT(report["units"].size(), 100u);
  for (const nlohmann::json& u : report["units"])
    EXPECT_TRUE(u["status"] == "translated" || u["status"] == "stub") << u;
  EXPECT_EQ(r.value().counts[UnitStatus::failed], 0);

  // The initialized globals, each carried over by the skeleton or by its own unit.
  Result<ProjectSources> s = find_sources(o.source);
  ASSERT_TRUE(s.ok()) << s.error();
  const Inventory inventory = read_inventory(s.value());
  int initialized = 0;
  for (const Global& g : inventory.globals) initialized += !g.initializer.empty();
  const Skeleton skeleton = make_skeleton(inventory);
  std::cout << REAL_C_PACKAGE << ": " << inventory.functions.size() << " functions, " << initialized
            << " initialized globals, " << skeleton.data_lost.size()
            << " not carried over by the skeleton, " << report["data_lost"].size()
            << " lost in the report\n";
  EXPECT_GT(initialized, 10);
  for (const nlohmann::json& lost : report["data_lost"]) {
    const std::string global = lost["global"];
    bool own_unit = false;
    for (const nlohmann::json& u : report["units"]) own_unit |= u["unit"] == global;
    EXPECT_TRUE(own_unit) << global << " is lost and no unit of its own: " << lost["what"];
  }
}

}  // namespace
}  // namespace tarnwick::project
