// Data the skeleton cannot carry over is a unit of its own: laid out before the functions that
// use it, asked for with its C, and its answer is the global's item in the crate.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "project/data_units.h"
#include "project/run.h"
#include "scripted_model.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::ScriptedServer;
using testing::TempDir;

// `second` holds a member's address, which the skeleton cannot write; `set` writes it, so it
// stays a `static mut`.
constexpr const char* LOST_C =
    "struct pair { int a; int b; };\n"
    "struct pair origin = {1, 2};\n"
    "/* where get reads */\n"
    "int *second = &origin.b;\n"
    "int get(void) { return *second; }\n"
    "void set(int *p) { second = p; }\n"
    "int twice(void) { return get() * 2; }\n";
constexpr const char* CARRIED =
    "pub static mut second: *mut i32 = (&raw const crate::m::origin.b) as *mut i32;";

TEST(DataUnits, ALostGlobalIsAUnitBeforeEveryFunctionThatUsesIt) {
  TempDir tmp;
  testing::write_file(tmp / "src" / "m.c", LOST_C);
  Result<ProjectSources> s = find_sources(tmp / "src");
  ASSERT_TRUE(s.ok()) << s.error();
  const Inventory inventory = read_inventory(s.value());
  const Skeleton skeleton = make_skeleton(inventory);
  ASSERT_EQ(skeleton.data_lost.size(), 1u);
  EXPECT_EQ(skeleton.data_lost[0].global, "second");
  const std::vector<Unit> plain = make_units(inventory);
  const std::vector<Unit> units = with_data_units(plain, inventory, skeleton);
  ASSERT_EQ(units.size(), plain.size() + 1);
  EXPECT_EQ(units[0].ids, std::vector<std::string>{"second"});
  EXPECT_EQ(units[0].file, "m.c");
  for (size_t u = 1; u < units.size(); ++u) {
    SCOPED_TRACE(units[u].name);
    EXPECT_EQ(units[u].ids, plain[u - 1].ids);
    const bool uses = units[u].name == "get" || units[u].name == "set";
    EXPECT_EQ(std::count(units[u].callees.begin(), units[u].callees.end(), 0), uses ? 1 : 0);
    // Every call still points at its callee's unit, past the data.
    for (int c : plain[u - 1].callees)
      EXPECT_NE(std::find(units[u].callees.begin(), units[u].callees.end(), c + 1),
                units[u].callees.end());
  }
  // Nothing lost: the units as they were.
  const Skeleton whole = make_skeleton(Inventory{});
  EXPECT_EQ(with_data_units(plain, inventory, whole).size(), plain.size());
}

TEST(DataUnits, AnAnswersDataItemsAreFoundByName) {
  struct Case {
    const char* name;
    std::string rust;
    std::map<std::string, std::string> found;
  } cases[] = {
      {"static mut among others",
       "use core::ptr;\nfn helper() {}\n/// kept\npub static mut second: *mut i32 = "
       "ptr::null_mut();\n",
       {{"second", "/// kept\npub static mut second: *mut i32 = ptr::null_mut();"}}},
      {"const and raw name",
       "pub const r#type: [u8; 2] = [1, 2];\npub static T: i32 = { let x = 1; x };",
       {{"type", "pub const r#type: [u8; 2] = [1, 2];"},
        {"T", "pub static T: i32 = { let x = 1; x };"}}},
      {"a function of the name is no data", "pub fn second() {}", {}},
      {"cut short", "pub static second: [i32; 2] = [1,", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_data_items(c.rust, {"second", "type", "T"}), c.found);
  }
}

// A run with the scripted model: the data unit's request holds the global's C and what was lost,
// its answer is the global's item in the crate, and the functions that use it are asked after.
TEST(DataUnits, TheModelCarriesOverWhatTheSkeletonCouldNot) {
  testing::ScriptedRun checks;
  ASSERT_FALSE(checks.cargo.empty()) << "cargo is needed for this test";
  const fs::path& tmp = checks.tmp.path();
  testing::write_file(tmp / "src" / "m.c", LOST_C);
  std::vector<std::string> asked;  // the first item or function each request names
  std::string data_request;
  ScriptedServer server([&](size_t, const RecordedRequest& r) {
    if (testing::system_text(r) != DATA_PROMPT) {
      asked.push_back(*testing::functions_asked(r).begin());
      return testing::project_answer(r);
    }
    asked.push_back("second");
    data_request = testing::user_text(r);
    return testing::local_reply("```rust\n" + std::string(CARRIED) + "\n```");
  });
  const RunOptions o =
      checks.run_options(tmp / "src", tmp / "out", 2, server.url("/v1/chat/completions"));
  const Result<RunSummary> r = run_project(o, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();

  EXPECT_NE(data_request.find("/* where get reads */\nint *second = &origin.b;"), std::string::npos)
      << data_request;
  EXPECT_NE(data_request.find("a member's"), std::string::npos) << data_request;
  // The type and the global its C names.
  EXPECT_NE(data_request.find("    pub b: i32,\n}"), std::string::npos) << data_request;
  EXPECT_NE(data_request.find("origin: "), std::string::npos) << data_request;
  EXPECT_NE(data_request.find("pub static mut second: *mut i32 = core::ptr::null_mut();"),
            std::string::npos)
      << data_request;
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "second");
  const nlohmann::json report = nlohmann::json::parse(testing::read_file(o.out / "report.json"));
  EXPECT_EQ(report["crate"]["compiles"], true) << report;
  ASSERT_EQ(report["units"].size(), 4u);
  EXPECT_EQ(report["units"][0]["unit"], "second");
  EXPECT_EQ(report["units"][0]["status"], "translated") << report["units"][0];
  const std::string m = testing::read_file(o.out / "src" / "m.rs");
  EXPECT_NE(m.find(CARRIED), std::string::npos) << m;
  EXPECT_EQ(m.find("second: *mut i32 = core::ptr::null_mut()"), std::string::npos) << m;
}

}  // namespace
}  // namespace tarnwick::project
