// The run's pieces that work on text and records alone: the units of a call graph, the items
// of an answer, cargo's errors by module, and the state's files.
#include <gtest/gtest.h>

#include "project/context.h"
#include "project/run.h"
#include "project/state.h"
#include "project/unit_request.h"
#include "project/units.h"
#include "support/files.h"
#include "translate/model_client.h"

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

// A loop of `n` functions, f0 -> f1 -> ... -> f(n-1) -> f0.
std::vector<std::pair<std::string, std::vector<std::string>>> ring(int n) {
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  for (int i = 0; i < n; ++i)
    calls.push_back({"f" + std::to_string(i), {"f" + std::to_string((i + 1) % n)}});
  return calls;
}

// The calls from a unit to a unit after it: those that close a split group's loops.
int calls_forward(const Inventory& inv, const std::vector<Unit>& units) {
  std::map<std::string, int> unit_of;
  for (size_t u = 0; u < units.size(); ++u)
    for (const std::string& id : units[u].ids) unit_of[id] = static_cast<int>(u);
  int forward = 0;
  for (const Function& f : inv.functions)
    for (const std::string& c : f.callees)
      if (unit_of.contains(c) && unit_of.at(c) > unit_of.at(f.id)) ++forward;
  return forward;
}

TEST(Units, ALongChainNeedsNoDeepStack) {
  // One loop of them all: the order walks it and the units cut it, neither recursively.
  const std::vector<Unit> units = make_units(graph(ring(200001)), 200001, SIZE_MAX);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].ids.size(), 200001u);
  const Inventory big = graph(ring(200001));
  const std::vector<Unit> cut = make_units(big);
  EXPECT_EQ(cut.size(), (200001u + MAX_UNIT_FUNCTIONS - 1) / MAX_UNIT_FUNCTIONS);
  EXPECT_EQ(calls_forward(big, cut), 1);
}

// A group bigger than a unit is cut into units of at most so many functions and tokens, in an
// order where every call inside it but those closing its loops goes to a unit before: each
// function once, every unit waiting only for units before it, and the same units every time.
TEST(Units, ABigGroupIsCutIntoBoundedUnitsCalleesFirst) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    std::map<std::string, size_t> bytes;  // of C, by function; 40 when not given
    int max_functions;
    std::size_t max_tokens;
    std::vector<std::string> units;
    int forward;  // calls to a unit after
  } cases[] = {
      {"a loop cut by count", ring(5), {}, 2, 1000, {"f3 + f4", "f1 + f2", "f0"}, 1},
      {"a loop cut by tokens",
       ring(4),
       {{"f1", 3000}, {"f2", 404}, {"f3", 404}},
       10,
       200,
       {"f3", "f2", "f1", "f0"},
       1},
      {"a function over the limit alone", ring(3), {{"f2", 4000}}, 10, 200, {"f2", "f0 + f1"}, 1},
      {"small enough stays whole", ring(3), {}, 3, 1000, {"f0 + f1 + f2"}, 0},
      // parse calls expr and term; expr calls term; term calls parse back: term goes first, and
      // only its call back to parse goes forward. The tail `lex` comes before them all.
      {"callees inside the group first",
       {{"parse", {"expr", "lex", "term"}}, {"expr", {"term"}}, {"term", {"parse"}}, {"lex", {}}},
       {},
       1,
       1000,
       {"lex", "term", "expr", "parse"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inventory inv = graph(c.calls);
    for (Function& f : inv.functions)
      f.c_text = std::string(c.bytes.contains(f.id) ? c.bytes.at(f.id) : 40, 'x');
    const std::vector<Unit> units = make_units(inv, c.max_functions, c.max_tokens);
    EXPECT_EQ(names(units), c.units);
    EXPECT_EQ(calls_forward(inv, units), c.forward);
    std::set<std::string> seen;
    for (size_t u = 0; u < units.size(); ++u) {
      EXPECT_LE(static_cast<int>(units[u].ids.size()), c.max_functions);
      size_t tokens = 0;
      for (const std::string& id : units[u].ids) {
        EXPECT_TRUE(seen.insert(id).second) << id;
        tokens += translate::estimated_tokens(
            std::string(c.bytes.contains(id) ? c.bytes.at(id) : 40, 'x'));
      }
      if (units[u].ids.size() > 1) {
        EXPECT_LE(tokens, c.max_tokens);
      }
      for (int callee : units[u].callees) EXPECT_LT(callee, static_cast<int>(u));
    }
    EXPECT_EQ(seen.size(), inv.functions.size());
    EXPECT_EQ(names(make_units(inv, c.max_functions, c.max_tokens)), c.units);
  }
}

TEST(Units, ReachTheirCalleesTransitively) {
  const std::vector<Unit> units =
      make_units(graph({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}, {"d", {}}}));
  ASSERT_EQ(names(units), (std::vector<std::string>{"c", "b", "a", "d"}));
  EXPECT_EQ(reachable_units(units, 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(reachable_units(units, 3), (std::vector<int>{}));
}

// A request's answer limit: twice its C's tokens and a margin, within the model's answer tokens
// and what its context leaves beside the request, and never below the margin unless the model
// answers less.
TEST(AnswerLimits, FollowTheCAndStayWithinTheModel) {
  struct Case {
    size_t c_bytes, request_tokens;
    settings::ModelLimits limits;
    int limit;
  } cases[] = {
      {400, 1000, {32768, 8192}, 2 * 100 + ANSWER_MARGIN},
      {40000, 1000, {32768, 8192}, 8192},
      {4000, 100, {4096, 3000}, 3000},
      {4000, 3000, {4096, 3000}, 1096},
      {4000, 4000, {4096, 3000}, ANSWER_MARGIN},
      {4000, 100, {400, 100}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.c_bytes) + " bytes, " + std::to_string(c.request_tokens));
    EXPECT_EQ(answer_limit(std::string(c.c_bytes, 'x'), c.request_tokens, c.limits), c.limit);
  }
}

// A context over its budget: the structs and unions the fewest of the unit's functions use are
// shortened to their declarations first (among equals the largest), only as many as it takes,
// and the first line names them; typedefs and signatures stay whole.
TEST(ContextBudget, ShortensTheLeastUsedTypesToTheirDeclarations) {
  std::string fields;
  for (int i = 0; i < 20; ++i) fields += "    pub f" + std::to_string(i) + ": i64,\n";
  const std::string record =
      "// C: util.h:3 struct record\n#[repr(C)]\n#[derive(Clone, Copy, Debug, Default, "
      "PartialEq)]\npub struct Record {\n    pub id: i32,\n    pub weight: f64,\n}";
  const std::string big =
      "// C: util.h:9 union big\n#[repr(C)]\n#[derive(Clone, Copy)]\npub union Big {\n" + fields +
      "}";
  const std::string tail =
      "// C: util.h:12 typedef record_t\npub type RecordT = Record;\n\n"
      "// The signatures to keep:\n// in crate::util\npub fn add(r: &mut Record) -> i32;\n";
  const std::string context = "// in crate::util_h\n" + record + "\n\n" + big + "\n\n" + tail;
  const std::string short_record =
      "// C: util.h:3 struct record\npub struct Record { /* fields left out */ }";
  const std::string short_big = "// C: util.h:9 union big\npub union Big { /* fields left out */ }";
  const std::string note =
      "// Shortened to their declarations to fit the model's context (their fields are in the "
      "crate):";
  struct Case {
    const char* name;
    std::string given;
    std::map<std::string, int> uses;
    size_t budget;
    std::string fitted;
  } cases[] = {
      {"it fits", context, {}, context.size(), context},
      {"nothing to shorten", "// in crate::util_h\n" + tail, {}, 0, "// in crate::util_h\n" + tail},
      {"the largest of the unused first",
       context,
       {},
       context.size() - 1,
       note + " Big\n// in crate::util_h\n" + record + "\n\n" + short_big + "\n\n" + tail},
      {"the least used first",
       context,
       {{"big", 2}, {"record", 1}},
       context.size() - 1,
       note + " Record\n// in crate::util_h\n" + short_record + "\n\n" + big + "\n\n" + tail},
      {"as many as it takes",
       context,
       {{"record", 1}},
       0,
       note + " Big Record\n// in crate::util_h\n" + short_record + "\n\n" + short_big + "\n\n" +
           tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_context(c.given, c.uses, c.budget), c.fitted);
  }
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
  EXPECT_EQ(items.at("step"), "pub fn step(state: &mut [[u32; 4]; 4]) -> [u8; 2] {\n    [0; 2]\n}");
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
  r.apis = {{{"h_init \u2192 h_final", {"a.c:h_init", "b/c.c:h_final"}, {"a.c", "b/c.c"},
              {UnitStatus::differs, "h_init(); h_final(): C 1, Rust 2"}},
             {"a.c:helper + b/c.c:helper", "b/c.c:h_final"},
             content_hash("both")}};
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
  ASSERT_EQ(back.apis.size(), 1u);
  EXPECT_EQ(back.apis[0].api.name, r.apis[0].api.name);
  EXPECT_EQ(back.apis[0].api.ids, r.apis[0].api.ids);
  EXPECT_EQ(back.apis[0].api.files, r.apis[0].api.files);
  EXPECT_EQ(back.apis[0].api.verdict.status, UnitStatus::differs);
  EXPECT_EQ(back.apis[0].api.verdict.line, r.apis[0].api.verdict.line);
  EXPECT_EQ(back.apis[0].units, r.apis[0].units);
  EXPECT_EQ(back.apis[0].rust_hash, r.apis[0].rust_hash);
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
  ASSERT_EQ(light.apis.size(), 1u);
  EXPECT_EQ(light.apis[0].rust_hash, r.apis[0].rust_hash);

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
