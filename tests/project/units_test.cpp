// The run's pieces that work on text and records alone: the units of a call graph, the items
// of an answer, cargo's errors by module, and the state's files.
#include <gtest/gtest.h>

#include "project/run.h"
#include "project/state.h"
#include "project/units.h"
#include "support/files.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;

Inventory graph(const std::vector<std::pair<std::string, std::vector<std::string>>>& calls) {
  Inventory inv;
  for (const auto& [id, callees] : calls) {
    Function f;
    f.id = id;
    f.name = id;
    f.origin.file = "a.c";
    f.callees = callees;
    inv.functions.push_back(f);
  }
  return inv;
}

std::vector<std::string> names(const std::vector<Unit>& units) {
  std::vector<std::string> n;
  for (const Unit& u : units) n.push_back(u.name);
  return n;
}

// Groups and their order: every unit after the units it calls, each loop one unit, and the
// same order for the same graph.
TEST(Units, AreTheCallGraphsLoopsCalleeFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    std::vector<std::string> units;
  } cases[] = {
      {"chain", {{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}, {"c", "b", "a"}},
      {"mutual recursion",
       {{"main", {"even", "odd"}}, {"even", {"odd"}}, {"odd", {"even"}}},
       {"even + odd", "main"}},
      {"self call and outside callee", {{"f", {"f", "printf"}}, {"g", {}}}, {"f", "g"}},
      {"loop of three with a tail",
       {{"x", {"y"}}, {"y", {"z"}}, {"z", {"x", "w"}}, {"w", {}}},
       {"w", "x + y + z"}},
      {"static functions stay apart",
       {{"a.c:helper", {}}, {"b.c:helper", {}}, {"run", {"b.c:helper", "a.c:helper"}}},
       {"a.c:helper", "b.c:helper", "run"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Unit> units = make_units(graph(c.calls));
    EXPECT_EQ(names(units), c.units);
    for (size_t u = 0; u < units.size(); ++u)
      for (int callee : units[u].callees) EXPECT_LT(callee, static_cast<int>(u));
    EXPECT_EQ(names(make_units(graph(c.calls))), c.units);
  }
}

TEST(Units, ALongChainNeedsNoDeepStack) {
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  for (int i = 0; i < 200000; ++i)
    calls.push_back({"f" + std::to_string(i), {"f" + std::to_string(i + 1)}});
  calls.push_back({"f200000", {"f0"}});  // one loop of them all
  const std::vector<Unit> units = make_units(graph(calls));
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].ids.size(), 200001u);
}

TEST(Units, ReachTheirCalleesTransitively) {
  const std::vector<Unit> units =
      make_units(graph({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}, {"d", {}}}));
  ASSERT_EQ(names(units), (std::vector<std::string>{"c", "b", "a", "d"}));
  EXPECT_EQ(reachable_units(units, 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(reachable_units(units, 3), (std::vector<int>{}));
}

// The functions of an answer, each with what stands before it since the item before; the other
// items beside them.
TEST(Answers, AreSplitIntoTheWantedFunctions) {
  const std::string answer =
      "use std::fmt;\n\n"
      "/// Doubles.\n#[inline]\npub fn double(x: i32) -> i32 {\n    let s = \"}\"; // }\n"
      "    x * 2\n}\n\n"
      "fn helper() {}\n\n"
      "pub(crate) unsafe fn raw(p: *const u8) -> u8 {\n    if true { *p } else { 0 }\n}\n"
      "impl X { fn double(&self) {} }\n";
  const Answer items = split_items(answer, {"double", "raw", "missing"});
  ASSERT_EQ(items.functions.size(), 2u);
  EXPECT_EQ(items.functions.at("double"),
            "/// Doubles.\n#[inline]\npub fn double(x: i32) -> i32 {\n    let s = \"}\"; // }\n"
            "    x * 2\n}");
  EXPECT_EQ(items.functions.at("raw"),
            "pub(crate) unsafe fn raw(p: *const u8) -> u8 {\n    if true { *p } else { 0 }\n}");
  EXPECT_TRUE(split_items("pub fn double(x: i32) -> i32;", {"double"}).functions.empty());
}

// Signatures as the skeleton writes them: a `;` inside an array type, a keyword as a raw
// identifier.
TEST(Answers, AreSplitWhateverTheirSignaturesHold) {
  const std::string answer =
      "pub fn digest(out: *mut [u8; 16], n: usize) {\n    let _ = (out, n);\n}\n\n"
      "pub fn r#match(r#type: i32) -> i32 {\n    r#type\n}\n\n"
      "pub fn step(state: &mut [[u32; 4]; 4]) -> [u8; 2] {\n    [0; 2]\n}\n\n"
      "pub fn r#loop() {}\n";
  const std::map<std::string, std::string> items =
      split_items(answer, {"digest", "r#match", "step", "r#loop"}).functions;
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items.at("digest"),
            "pub fn digest(out: *mut [u8; 16], n: usize) {\n    let _ = (out, n);\n}");
  EXPECT_EQ(items.at("r#match"), "pub fn r#match(r#type: i32) -> i32 {\n    r#type\n}");
  EXPECT_EQ(items.at("step"),
            "pub fn step(state: &mut [[u32; 4]; 4]) -> [u8; 2] {\n    [0; 2]\n}");
  EXPECT_EQ(items.at("r#loop"), "pub fn r#loop() {}");
}

// Replies as models write them: the function asked for is found whatever its signature and body
// hold, and every other whole item is kept with the names it defines (a `use` line's are what it
// brings in), in order.
TEST(Answers, KeepEveryOtherItemWithTheNamesItDefines) {
  struct Case {
    const char* what;
    std::string reply;
    std::string function;             // the text of `f` found, empty: none
    std::vector<std::string> others;  // the other items' names, "use:" before a use line's
  } cases[] = {
      {"a closure and a where clause",
       "pub fn f<T>(x: T) -> T where T: Copy + Fn(u8) -> u8 {\n    let g = |y: u8| { y };\n"
       "    let _ = g(1);\n    x\n}",
       "pub fn f<T>(x: T) -> T where T: Copy + Fn(u8) -> u8 {\n    let g = |y: u8| { y };\n"
       "    let _ = g(1);\n    x\n}",
       {}},
      {"const generics and an array result",
       "pub fn f<const N: usize>(a: [u8; N]) -> [u8; { N }] { a }",
       "pub fn f<const N: usize>(a: [u8; N]) -> [u8; { N }] { a }",
       {}},
      {"helpers, a use line, a constant and a private type",
       "use std::cmp::{self, max as biggest, min};\nuse std::fmt::*;\nconst LIMIT: usize = 4;\n"
       "struct Pair(u8, u8);\n/// Adds.\nfn add(a: u8, b: u8) -> u8 { a + b }\n"
       "pub fn f() -> u8 { add(1, 2) }\nimpl Pair { fn sum(&self) -> u8 { self.0 + self.1 } }\n"
       "#[cfg(test)]\nmod tests { pub fn f() {} }\nmacro_rules! twice { ($e:expr) => { $e * 2 } }",
       "pub fn f() -> u8 { add(1, 2) }",
       {"use:cmp,biggest,min", "use:", "LIMIT", "Pair", "add", "", "tests", "twice"}},
      {"the function only inside a module or an impl block",
       "mod inner { pub fn f() {} }\nimpl S { pub fn f(&self) {} }",
       "",
       {"inner", ""}},
      {"a second definition of the function",
       "pub fn f() -> u8 { 1 }\npub fn f() -> u8 { 2 }",
       "pub fn f() -> u8 { 1 }",
       {"f"}},
      {"a body that never closes", "fn helper() {}\npub fn f() { if x {", "", {"helper"}},
  };
  for (const Case& c : cases) {
    const Answer answer = split_items(c.reply, {"f"});
    EXPECT_EQ(answer.functions.contains("f") ? answer.functions.at("f") : "", c.function) << c.what;
    std::vector<std::string> others;
    for (const AnswerItem& a : answer.others) {
      std::string names = a.is_use ? "use:" : "";
      for (const std::string& n : a.names)
        names += (names.ends_with(":") || names.empty() ? "" : ",") + n;
      others.push_back(names);
    }
    EXPECT_EQ(others, c.others) << c.what;
  }
}

// Items repeated token for token are written once, whatever their layout; items alike in name
// only stay, as do the items around them.
TEST(Answers, RepeatedItemsAreWrittenOnce) {
  EXPECT_EQ(without_repeated_items("use std::cmp::min;\nfn a() {}\n\nuse  std::cmp::min ;\n"
                                   "fn b() { 1 }\nfn b() { 2 }\nfn a() {}\n"),
            "use std::cmp::min;\nfn a() {}\nfn b() { 1 }\nfn b() { 2 }\n");
  const std::map<std::string, std::string> defined =
      defined_items("use crate::a::{B, c as d};\npub struct P { x: u8 }\nimpl P {}");
  std::vector<std::string> names;
  for (const auto& [name, tokens] : defined) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "P", "d"}));
  EXPECT_EQ(defined.at("P"), defined_items("pub struct P{x:u8}").at("P"));
  EXPECT_NE(defined.at("P"), defined_items("pub struct P { x: u16 }").at("P"));
}

const std::string CARGO_OUTPUT =
    "warning: unused variable: `x`\n --> src/util_h.rs:3:5\n  |\n3 |     x\n  |\n\n"
    "error[E0412]: cannot find type `Foo` in this scope\n --> src/util_h.rs:9:12\n  |\n"
    "9 | pub x: Foo,\n  |        ^^^ not found in this scope\n\n"
    "error[E0308]: mismatched types\n  --> src/parse.rs:12:5\n   |\n12 |     \"x\"\n\n"
    "error: cannot find macro `m` in this scope\n --> src/lib.rs:1:1\n\n"
    "error: aborting due to 3 previous errors\n\n"
    "error: could not compile `checkproj` (lib) due to 3 previous errors\n";

TEST(CargoErrors, AreTheErrorDiagnosticsByModule) {
  const std::vector<std::string> blocks = error_blocks(CARGO_OUTPUT);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[0].starts_with("error[E0412]")) << blocks[0];
  EXPECT_NE(blocks[0].find("not found in this scope\n"), std::string::npos);
  const std::map<std::string, std::string> by = errors_by_module(CARGO_OUTPUT);
  ASSERT_EQ(by.size(), 3u);
  EXPECT_EQ(by.at("util_h"), blocks[0]);
  EXPECT_EQ(by.at("parse"), blocks[1]);
  EXPECT_EQ(by.at(""), blocks[2]);
}

TEST(CargoErrors, ALeftOutModuleLosesOnlyItsDeclaration) {
  EXPECT_EQ(without_modules("//! x\npub mod util_h;\nmod parse;\npub mod util_h_2;\n",
                            {"util_h", "parse"}),
            "//! x\npub mod util_h_2;\n");
}

// What a unit's record holds comes back as it was written; a damaged record is left out, so
// its unit starts over; the file names of two units never meet.
TEST(State, RecordsComeBackAsWrittenAndDamagedOnesStartOver) {
  testing::TempDir tmp;
  UnitRecord r;
  r.name = "a.c:helper + b/c.c:helper";
  r.file = "a.c";
  r.c_hash = content_hash("int helper(void);");
  r.signatures_hash = content_hash("pub fn helper() -> i32");
  r.status = UnitStatus::not_checked;
  r.reason = "no sandbox \xff";
  r.rounds = {{"fn a() {", "error: x\n", false}, {"fn a() {}", "", true}};
  r.items = {{"a.c:helper", "pub fn helper() -> i32 { 1 }"}};
  r.tokens_in = 1234;
  r.tokens_out = 56;
  r.took = std::chrono::milliseconds(789);
  ASSERT_TRUE(write_unit(tmp.path(), r).ok());
  UnitRecord other = r;
  other.name = "a.c:helper + b/c.c_helper";
  ASSERT_TRUE(write_unit(tmp.path(), other).ok());
  EXPECT_NE(unit_file_name(r.name), unit_file_name(other.name));

  const std::optional<UnitRecord> whole = read_unit(tmp.path(), r.name).value();
  ASSERT_TRUE(whole.has_value());
  const UnitRecord& back = *whole;
  EXPECT_EQ(back.c_hash, r.c_hash);
  EXPECT_EQ(back.status, UnitStatus::not_checked);
  EXPECT_EQ(back.reason, "no sandbox \uFFFD");
  ASSERT_EQ(back.rounds.size(), 2u);
  EXPECT_EQ(back.rounds[0].draft, "fn a() {");
  EXPECT_EQ(back.rounds[0].errors, "error: x\n");
  EXPECT_EQ(back.rounds[1].draft, "fn a() {}");
  EXPECT_TRUE(back.rounds[1].passed);
  EXPECT_EQ(back.items, r.items);
  EXPECT_EQ(back.tokens_in, 1234u);
  EXPECT_EQ(back.took.count(), 789);
  // All of them at once come without their drafts, as a run holds them: the rounds' count and
  // the last errors stay, and so does everything else.
  const std::map<std::string, UnitRecord> read = read_units(tmp.path()).value();
  ASSERT_EQ(read.size(), 2u);
  const UnitRecord& light = read.at(r.name);
  ASSERT_EQ(light.rounds.size(), 2u);
  EXPECT_EQ(light.rounds[0].draft, "");
  EXPECT_EQ(light.rounds[0].errors, "");
  EXPECT_EQ(light.rounds[1].draft, "");
  EXPECT_TRUE(light.rounds[1].passed);
  EXPECT_EQ(light.items, r.items);
  EXPECT_EQ(light.reason, back.reason);

  testing::write_file(tmp / (std::string(STATE_DIR) + "/units/" + unit_file_name(other.name)),
                      "{\"name\": ");
  EXPECT_EQ(read_units(tmp.path()).value().size(), 1u);
  // Nothing but the records is left in the folder: every write went through a rename.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(tmp / (std::string(STATE_DIR) + "/units"))) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST(State, TheRunsStateComesBackAndADamagedOneIsSaidSo) {
  testing::TempDir tmp;
  EXPECT_EQ(read_state(tmp.path()).kind, StateRead::Kind::none);
  RunState s;
  s.source = "/src/p";
  s.run_id = new_run_id();
  s.skeleton_status = SkeletonStatus::compiles_without_some_modules;
  s.skeleton_hash = content_hash("x");
  s.module_fixes = {{"util_h", "pub struct A;"}};
  s.broken_modules = {{"parse", "error: x"}};
  s.tokens_in = 9;
  ASSERT_TRUE(write_state(tmp.path(), s).ok());
  const StateRead r = read_state(tmp.path());
  ASSERT_EQ(r.kind, StateRead::Kind::read);
  EXPECT_EQ(r.state.source, s.source);
  EXPECT_EQ(r.state.run_id, s.run_id);
  EXPECT_EQ(r.state.skeleton_status, s.skeleton_status);
  EXPECT_EQ(r.state.module_fixes, s.module_fixes);
  EXPECT_EQ(r.state.broken_modules, s.broken_modules);
  EXPECT_EQ(r.state.tokens_in, 9u);
  EXPECT_NE(new_run_id(), s.run_id);
  testing::write_file(tmp / (std::string(STATE_DIR) + "/state.json"), "[]");
  EXPECT_EQ(read_state(tmp.path()).kind, StateRead::Kind::damaged);
}

}  // namespace
}  // namespace tarnwick::project
