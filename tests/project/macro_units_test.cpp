// A function-like macro that several units expand is translated once: an item of the skeleton's
// macros module, a unit of its own asked for before the units that expand it, whose Rust their
// requests then carry in place of its #define.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "project/context.h"
#include "project/macro_units.h"
#include "project/run.h"
#include "project_support.h"
#include "scripted_model.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::ScriptedServer;
using testing::TempDir;
using Strings = std::vector<std::string>;

// MIX and MIX3 are each expanded by two units; MIX3 names MIX and HIGH, which no function
// expands itself; LOCAL only by `tri`.
void write_project(const fs::path& src) {
  testing::write_file(src / "out.h",
                      "#define HIGH(w) ((w) >> 8)\n"
                      "#define MIX(a, b) ((a) * 31 + (b))\n"
                      "#define MIX3(a, b, c) MIX(MIX(a, b), HIGH(c))\n");
  testing::write_file(src / "a.c",
                      "#include \"out.h\"\n"
                      "int hash2(int a, int b) { return MIX(a, b); }\n"
                      "int hash3(int a, int b, int c) { return MIX3(a, b, c); }\n");
  testing::write_file(src / "b.c",
                      "#include \"out.h\"\n"
                      "#define LOCAL(x) ((x) + 1)\n"
                      "int mix_one(int a) { return MIX(a, 1); }\n"
                      "int tri(int a) { return MIX3(a, a, a) + LOCAL(a); }\n");
}

int unit_named(const std::vector<Unit>& units, const std::string& name) {
  for (size_t u = 0; u < units.size(); ++u)
    if (units[u].name == name) return static_cast<int>(u);
  ADD_FAILURE() << "no unit " << name;
  return -1;
}

bool calls(const Unit& u, int callee) {
  return std::find(u.callees.begin(), u.callees.end(), callee) != u.callees.end();
}

TEST(MacroUnits, ASharedMacroIsAStubInTheSkeletonAndAUnitBeforeItsUsers) {
  TempDir tmp;
  write_project(tmp / "src");
  const Inventory inventory = testing::inventory_of(tmp / "src");
  const Skeleton skeleton = make_skeleton(inventory);
  EXPECT_EQ(skeleton.macros_module, "macros");
  EXPECT_EQ(shared_macro_names(skeleton),
            (std::map<std::string, std::string>{{"out.h:MIX!", "MIX"}, {"out.h:MIX3!", "MIX3"}}));
  const RustItem* mix = macro_item(skeleton, "out.h:MIX!");
  ASSERT_NE(mix, nullptr);
  EXPECT_EQ(mix->text,
            "// C: out.h:2 MIX\n"
            "macro_rules! MIX {\n    ($a:expr, $b:expr) => {\n        unimplemented!()\n    };\n}\n"
            "pub(crate) use MIX;\n");

  EXPECT_EQ(macro_stub_mark(mix->text), "unimplemented!()");

  const std::vector<Unit> plain = make_units(inventory);
  const std::vector<Unit> units = with_macro_units(plain, inventory, skeleton);
  ASSERT_EQ(units.size(), plain.size() + 2);
  EXPECT_EQ(units[0].ids, Strings{"out.h:MIX!"});
  EXPECT_EQ(units[0].file, "out.h");
  EXPECT_TRUE(units[0].callees.empty());
  EXPECT_EQ(units[1].ids, Strings{"out.h:MIX3!"});
  EXPECT_EQ(units[1].callees, std::vector<int>{0});  // MIX3 names MIX
  const std::vector<std::pair<std::string, std::vector<int>>> users = {
      {"hash2", {0}}, {"mix_one", {0}}, {"hash3", {1}}, {"tri", {1}}};
  for (const auto& [name, macros] : users) {
    const Unit& u = units[unit_named(units, name)];
    for (int m = 0; m < 2; ++m)
      EXPECT_EQ(calls(u, m), std::count(macros.begin(), macros.end(), m) > 0) << name << " " << m;
  }
  // The skeleton compiles with the stubs.
  EXPECT_EQ(testing::cargo_check(crate_sources(skeleton, {})), std::nullopt);
}

// Two files that define a macro of one name: two macros, each called by its own Rust name.
TEST(MacroUnits, MacrosOfOneNameInTwoFilesAreTwo) {
  TempDir tmp;
  for (const char* file : {"a", "b"})
    testing::write_file(tmp / "src" / (std::string(file) + ".c"),
                        "#define MIN(x, y) ((x) < (y) ? (x) : (y))\n"
                        "int " +
                            std::string(file) +
                            "_low(int v) { return MIN(v, 0); }\n"
                            "int " +
                            std::string(file) + "_high(int v) { return MIN(v, 9); }\n");
  const Inventory inventory = testing::inventory_of(tmp / "src");
  const Skeleton skeleton = make_skeleton(inventory);
  EXPECT_EQ(shared_macro_names(skeleton),
            (std::map<std::string, std::string>{{"a.c:MIN!", "MIN"}, {"b.c:MIN!", "MIN_2"}}));
  const std::string context = rust_context(skeleton, inventory, {"b_low"});
  EXPECT_NE(context.find("MIN as `crate::macros::MIN_2`"), std::string::npos) << context;
  EXPECT_EQ(context.find("#define"), std::string::npos) << context;
  EXPECT_EQ(testing::cargo_check(crate_sources(skeleton, {})), std::nullopt);
}

TEST(MacroUnits, AnAnswersMacroIsFoundByName) {
  struct Case {
    const char* name;
    std::string rust;
    std::map<std::string, std::string> found;
  } cases[] = {
      {"macro_rules with its use, among others",
       "fn helper() {}\n/// kept\nmacro_rules! MIX { ($a:expr) => { $a }; }\npub(crate) use MIX;\n",
       {{"MIX", "/// kept\nmacro_rules! MIX { ($a:expr) => { $a }; }\npub(crate) use MIX;"}}},
      {"the use line added",
       "macro_rules! MIX ( ($a:expr) => { $a } );",
       {{"MIX", "macro_rules! MIX ( ($a:expr) => { $a } );\npub(crate) use MIX;"}}},
      {"a function, no use",
       "pub fn r#type(a: i32) -> i32 { a }",
       {{"type", "pub fn r#type(a: i32) -> i32 { a }"}}},
      {"a call of the name is no macro", "MIX!(1, 2);", {}},
      {"cut short", "macro_rules! MIX { ($a:expr) => {", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_macro_items(c.rust, {"MIX", "type"}), c.found);
  }
}

// What the scripted model answers: MIX as a macro, MIX3 as a function, and each function's body
// calling them.
const std::map<std::string, std::string> MACRO_ANSWERS = {
    {"out.h:MIX!",
     "macro_rules! MIX {\n    ($a:expr, $b:expr) => {\n        "
     "($a).wrapping_mul(31).wrapping_add($b)\n"
     "    };\n}\npub(crate) use MIX;"},
    {"out.h:MIX3!",
     "pub fn MIX3(a: i32, b: i32, c: i32) -> i32 {\n"
     "    crate::macros::MIX!(crate::macros::MIX!(a, b), c >> 8)\n}"},
};
const std::map<std::string, std::string> BODIES = {
    {"hash2", "crate::macros::MIX!(a, b)"},
    {"hash3", "crate::macros::MIX3(a, b, c)"},
    {"mix_one", "crate::macros::MIX!(a, 1)"},
    {"tri", "crate::macros::MIX3(a, a, a) + a + 1"},
};

// A shared macro is asked for only for the units that expand it: when the user leaves all of
// them out, its unit is left out too, and no request is spent on it.
TEST(MacroUnits, AMacroWhoseUsersAreAllLeftOutIsNotAsked) {
  TempDir tmp;
  write_project(tmp / "src");
  const struct {
    const char* name;
    Strings left_out;
    int units_left_out;  // of the 6: MIX, MIX3, hash2, hash3, mix_one, tri
  } cases[] = {
      {"the users of MIX3", {"hash3", "tri"}, 3},  // MIX is still expanded by hash2, mix_one
      {"every file", {"a.c", "b.c"}, 6},
      {"one user of each", {"hash2", "hash3"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions o;
    o.source = tmp / "src";
    o.out = tmp / c.name;
    o.left_out = c.left_out;
    const Result<RunSummary> planned = plan_project(o, nullptr);
    ASSERT_TRUE(planned.ok()) << planned.error();
    EXPECT_EQ(planned.value().total, 6);
    EXPECT_EQ(planned.value().estimate.left_out, c.units_left_out);
  }
}

TEST(MacroUnits, ASharedMacroIsTranslatedOnceAndItsUsersCallIt) {
  testing::ScriptedRun checks;
  ASSERT_FALSE(checks.cargo.empty()) << "cargo is needed for this test";
  const fs::path& tmp = checks.tmp.path();
  write_project(tmp / "src");
  std::mutex mutex;
  Strings asked;                            // what each request was for, in order
  std::map<std::string, std::string> sent;  // its user text, by that
  ScriptedServer server([&](size_t, const RecordedRequest& r) {
    const std::string user = testing::user_text(r);
    std::string rust, what;
    if (testing::system_text(r) == MACRO_PROMPT) {
      what = user.find("#define MIX3") != std::string::npos ? "out.h:MIX3!" : "out.h:MIX!";
      rust = MACRO_ANSWERS.at(what);
    } else {
      for (const std::string& sig : testing::kept_signatures(user)) {
        what = testing::name_in(sig);
        rust += sig + " {\n    " + BODIES.at(what) + "\n}\n";
      }
    }
    std::lock_guard lock(mutex);
    asked.push_back(what);
    sent[what] = user;
    return testing::local_reply("```rust\n" + rust + "\n```");
  });
  const RunOptions o =
      checks.run_options(tmp / "src", tmp / "out", 3, server.url("/v1/chat/completions"));
  const Result<RunSummary> r = run_project(o, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();

  const nlohmann::json report = nlohmann::json::parse(testing::read_file(o.out / "report.json"));
  EXPECT_EQ(report["crate"]["compiles"], true) << testing::read_file(o.out / "REPORT.md");
  ASSERT_EQ(report["units"].size(), 6u);
  EXPECT_EQ(report["units"][0]["unit"], "out.h:MIX!");
  for (const nlohmann::json& u : report["units"]) EXPECT_EQ(u["status"], "translated") << u;
  // Each asked once, every macro before the units that expand it.
  ASSERT_EQ(asked.size(), 6u);
  const auto at = [&](const std::string& what) {
    return std::find(asked.begin(), asked.end(), what) - asked.begin();
  };
  for (const char* user : {"hash2", "mix_one", "out.h:MIX3!"})
    EXPECT_LT(at("out.h:MIX!"), at(user));
  for (const char* user : {"hash3", "tri"}) EXPECT_LT(at("out.h:MIX3!"), at(user));

  // A request carries a shared macro's Rust and the line to call it, never its #define; the
  // #defines of the macros no other unit expands stay.
  const std::vector<std::tuple<std::string, Strings, Strings>> requests = {
      {"hash2",
       {"wrapping_mul(31)", "translated once", "MIX as `crate::macros::MIX`"},
       {"#define"}},
      {"tri",
       {"pub fn MIX3(a: i32", "#define LOCAL(x) ((x) + 1)"},
       {"#define MIX", "#define HIGH"}},
      {"out.h:MIX3!",
       {"#define MIX3(a, b, c)", "#define HIGH(w) ((w) >> 8)", "wrapping_mul(31)",
        "macro_rules! MIX3 {\n    ($a:expr, $b:expr, $c:expr) => {",
        "// in hash3:\nint hash3(int a, int b, int c) { return MIX3(a, b, c); }\n// in tri:\n"
        "int tri(int a) { return MIX3(a, a, a) + LOCAL(a); }\n"},
       {"#define MIX(a"}},
  };
  for (const auto& [what, holds, lacks] : requests) {
    for (const std::string& part : holds)
      EXPECT_NE(sent[what].find(part), std::string::npos) << what << ": " << part << "\n"
                                                          << sent[what];
    for (const std::string& part : lacks)
      EXPECT_EQ(sent[what].find(part), std::string::npos) << what << ": " << part << "\n"
                                                          << sent[what];
  }
  const std::string macros = testing::read_file(o.out / "src" / "macros.rs");
  for (const auto& [id, rust] : MACRO_ANSWERS)
    EXPECT_NE(macros.find(rust), std::string::npos) << macros;
  EXPECT_EQ(macros.find("unimplemented!()"), std::string::npos) << macros;
}

}  // namespace
}  // namespace tarnwick::project
