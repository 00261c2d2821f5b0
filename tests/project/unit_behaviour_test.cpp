// The behaviour check of a project's units, run by the real run with a scripted model, the real
// cargo, compiler and sandbox: each translated function against its C, a callee in another file
// of the project linked into the C side.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "project/project.h"
#include "project/api_check.h"
#include "project/unit_behaviour.h"
#include "api_project.h"
#include "scripted_model.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::TempDir;
using testing::HASH_PROJECT;
using testing::hash_bodies;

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

// A run of `project` whose model translates each kept signature with the body `bodies` gives
// its name, every unit's behaviour checked: the last event of each unit.
struct CheckedRun {
  Result<RunSummary> summary = Failure{"not run"};
  std::map<std::string, RunEvent> last;
  std::string report;  // REPORT.md
};
// In `folder` when one is given (a second run there resumes the first); `api_units` gets the
// units each check of the APIs was given.
CheckedRun run_checked(const std::map<std::string, std::string>& project,
                       const std::map<std::string, std::string>& bodies, bool apis = false,
                       const fs::path& folder = {},
                       std::vector<std::set<std::string>>* api_units = nullptr) {
  CheckedRun run;
  const std::optional<fs::path> cargo = testing::toolchain_cargo();
  if (!cargo) {
    run.summary = Failure{"cargo is needed for this test"};
    return run;
  }
  TempDir own;
  const fs::path tmp = folder.empty() ? own.path() : folder;
  for (const auto& [name, text] : project) testing::write_file(tmp / "src" / name, text);
  ScriptedServer server{[&](size_t, const RecordedRequest& r) {
    std::string rust;
    for (const std::string& sig : testing::kept_signatures(testing::user_text(r)))
      rust += sig + " {\n    " + bodies.at(testing::name_in(sig)) + "\n}\n\n";
    const std::string text = "```rust\n" + rust + "```";
    return ScriptedReply{200,
                         nlohmann::json{{"choices", {{{"message", {{"content", text}}}}}}}.dump()};
  }};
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
  if (apis)
    o.check_apis = [check, api_units](const ProjectToCheck& p) {
      if (api_units) {
        api_units->emplace_back();
        for (const auto& [unit, ids] : p.units) api_units->back().insert(unit);
      }
      return check_project_apis(p, check);
    };
  run.summary = run_project(o, [&](const RunEvent& e) {
    if (e.kind == RunEvent::Kind::unit) run.last[e.unit] = e;
  });
  if (fs::exists(tmp / "out" / "REPORT.md"))
    run.report = testing::read_file(tmp / "out" / "REPORT.md");
  return run;
}

TEST(UnitBehaviour, EachFunctionAgainstItsCWithItsCalleesFromOtherFiles) {
  const CheckedRun run = run_checked(PROJECT, BODIES);
  ASSERT_TRUE(run.summary.ok()) << run.summary.error();
  const std::map<std::string, RunEvent>& last = run.last;
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last.at("add_one").status, UnitStatus::agrees) << last.at("add_one").reason;
  EXPECT_EQ(last.at("twice_plus").status, UnitStatus::agrees) << last.at("twice_plus").reason;
  const RunEvent& clamp = last.at("clamp100");
  ASSERT_EQ(clamp.status, UnitStatus::differs) << clamp.reason;
  // Its counterexample shows the Rust's 99 where the C gives 100.
  EXPECT_NE(clamp.reason.find("99"), std::string::npos) << clamp.reason;
  EXPECT_EQ(run.summary.value().counts[UnitStatus::agrees], 2);
  EXPECT_EQ(run.summary.value().counts[UnitStatus::differs], 1);
}

// A context API over a struct named in capitals, as hash libraries name theirs: the check looks
// for the struct under the name the skeleton gave it (`SumCtx`), and so checks the calls.
TEST(UnitBehaviour, FindsTheSkeletonsStructNamedInCapitals) {
  const std::map<std::string, std::string> project = {
      {"sum.h",
       "#include <stddef.h>\ntypedef struct { unsigned a, b; } SUM_CTX;\n"
       "void sum_init(SUM_CTX *c);\n"
       "void sum_update(SUM_CTX *c, const unsigned char *data, size_t n);\n"
       "unsigned sum_final(SUM_CTX *c);\n"},
      {"sum.c",
       "#include \"sum.h\"\nvoid sum_init(SUM_CTX *c) { c->a = 1; c->b = 0; }\n"
       "void sum_update(SUM_CTX *c, const unsigned char *data, size_t n) {\n"
       "  for (size_t i = 0; i < n; i++) { c->a = (c->a + data[i]) % 65521;\n"
       "    c->b = (c->b + c->a) % 65521; }\n}\n"
       "unsigned sum_final(SUM_CTX *c) { return (c->b << 16) | c->a; }\n"},
  };
  const std::map<std::string, std::string> bodies = {
      {"sum_init", "c.a = 1;\n    c.b = 0;"},
      {"sum_update",
       "for &x in data {\n        c.a = c.a.wrapping_add(x as u32) % 65521;\n"
       "        c.b = c.b.wrapping_add(c.a) % 65521;\n    }"},
      {"sum_final", "c.b.wrapping_shl(16) | c.a"},
  };
  const CheckedRun run = run_checked(project, bodies);
  ASSERT_TRUE(run.summary.ok()) << run.summary.error();
  ASSERT_EQ(run.last.size(), 3u);
  for (const auto& [unit, event] : run.last)
    EXPECT_EQ(event.status, UnitStatus::agrees) << unit << ": " << event.reason;
}

// The files of an API are one C program: a header they all include, and one it includes in
// turn, each without an include guard, are read once.
TEST(ApiCheck, HeadersWithoutIncludeGuardsAreReadOnce) {
  std::map<std::string, std::string> project = HASH_PROJECT;
  std::string& hash_h = project["hash.h"];
  hash_h = hash_h.substr(hash_h.find("#include"));
  hash_h = "#include \"hash_types.h\"\n" + hash_h.substr(0, hash_h.rfind("#endif"));
  const size_t type = hash_h.find("typedef");
  const size_t end = hash_h.find('\n', type);
  project["hash_types.h"] = "#include <stdint.h>\n" + hash_h.substr(type, end + 1 - type);
  hash_h.erase(type, end + 1 - type);
  ASSERT_EQ(hash_h.find("#ifndef"), std::string::npos) << hash_h;
  const CheckedRun run = run_checked(project, hash_bodies("c.used as usize"), true);
  ASSERT_TRUE(run.summary.ok()) << run.summary.error();
  for (const char* unit : {"hash_init", "hash_update", "hash_final"})
    EXPECT_EQ(run.last.at(unit).status, UnitStatus::agrees) << unit << ": "
                                                          << run.last.at(unit).reason;
}

// A resumed run checks again only the APIs a changed unit is in: the others keep their
// verdicts, on their units and in the report.
TEST(ApiCheck, AResumeChecksAgainOnlyTheApisOfChangedUnits) {
  TempDir tmp;
  std::vector<std::set<std::string>> checked;
  std::map<std::string, std::string> project = HASH_PROJECT;
  std::map<std::string, std::string> bodies = hash_bodies("c.used as usize");
  ASSERT_TRUE(run_checked(project, bodies, true, tmp.path(), &checked).summary.ok());
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_TRUE(checked[0].contains("stack_push") && checked[0].contains("hash_final"));
  // The hash's finish changes, in the C and in its translation.
  const auto edit = [](std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  edit(project["hash_end.c"], "return c->h ^ c->used;", "return c->h ^ (c->used + 7);");
  edit(bodies["hash_final"], "c.h ^ c.used", "c.h ^ (c.used + 7)");
  const CheckedRun resumed = run_checked(project, bodies, true, tmp.path(), &checked);
  ASSERT_TRUE(resumed.summary.ok()) << resumed.summary.error();
  ASSERT_EQ(checked.size(), 2u);
  for (const char* unit : {"hash_init", "hash_update", "hash_final"})
    EXPECT_TRUE(checked[1].contains(unit)) << unit;
  for (const char* unit : {"stack_create", "stack_push", "stack_destroy"})
    EXPECT_FALSE(checked[1].contains(unit)) << unit;
  EXPECT_EQ(resumed.last.at("hash_final").status, UnitStatus::agrees)
      << resumed.last.at("hash_final").reason;
  EXPECT_NE(resumed.report.find("hash_init \u2192 hash_update* \u2192 hash_final"),
            std::string::npos)
      << resumed.report;
  EXPECT_NE(resumed.report.find("stack_create \u2192 stack_push* \u2192 stack_destroy"),
            std::string::npos)
      << resumed.report;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ApiCheck, AnApiAcrossFilesIsCheckedAsOneSequenceAndItsVerdictGoesOnEachUnit) {
  const std::string sequence = "hash_init \u2192 hash_update* \u2192 hash_final";
  {
    const CheckedRun run = run_checked(HASH_PROJECT, hash_bodies("c.used as usize"), true);
    ASSERT_TRUE(run.summary.ok()) << run.summary.error();
    for (const char* unit :
         {"hash_init", "hash_update", "hash_final", "triple", "stack_create", "stack_push",
          "stack_destroy"}) {
      ASSERT_TRUE(run.last.contains(unit)) << unit;
      EXPECT_EQ(run.last.at(unit).status, UnitStatus::agrees) << unit << ": "
                                                             << run.last.at(unit).reason;
    }
    EXPECT_NE(run.report.find("## APIs checked as call sequences"), std::string::npos)
        << run.report;
    EXPECT_NE(run.report.find(sequence), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("`hash.c`, `hash_end.c`): agrees"), std::string::npos)
        << run.report;
    EXPECT_NE(run.report.find("stack_create \u2192 stack_push* \u2192 stack_destroy"),
              std::string::npos)
        << run.report;
  }
  {
    // The finish reads the whole last block, stale bytes and all; the stack is full at 3.
    const CheckedRun run = run_checked(HASH_PROJECT, hash_bodies("4", "3"), true);
    ASSERT_TRUE(run.summary.ok()) << run.summary.error();
    for (const char* unit : {"hash_init", "hash_update", "hash_final"}) {
      const RunEvent& e = run.last.at(unit);
      ASSERT_EQ(e.status, UnitStatus::differs) << unit << ": " << e.reason;
      // The sequence of calls that shows it, the setup first and the finish last.
      EXPECT_TRUE(e.reason.starts_with("hash_init(); ")) << e.reason;
      EXPECT_NE(e.reason.find("hash_final(): C "), std::string::npos) << e.reason;
    }
    for (const char* unit : {"stack_create", "stack_push", "stack_destroy"}) {
      const RunEvent& e = run.last.at(unit);
      ASSERT_EQ(e.status, UnitStatus::differs) << unit << ": " << e.reason;
      // Only a fourth push shows it: the C takes it, the Rust answers full.
      EXPECT_TRUE(e.reason.starts_with("stack_create(); ")) << e.reason;
      EXPECT_GE(count(e.reason, "stack_push("), 4u) << e.reason;
    }
    EXPECT_EQ(run.last.at("triple").status, UnitStatus::agrees) << run.last.at("triple").reason;
  }
}

// A handle its maker hands back through a pointer to a pointer, beside a status: the skeleton
// declares it `&mut *mut gauge`, and the project's check makes the handle through it.
TEST(ApiCheck, AHandleMadeThroughAPointerToAPointerIsCheckedAsOneSequence) {
  const std::map<std::string, std::string> project = {
      {"gauge.h",
       "#ifndef GAUGE_H\n#define GAUGE_H\ntypedef struct gauge { int total; int limit; } gauge;\n"
       "int gauge_open(gauge **out, int limit);\nint gauge_add(gauge *g, int v);\n"
       "void gauge_close(gauge *g);\n#endif\n"},
      {"gauge.c",
       "#include <stdlib.h>\n#include \"gauge.h\"\n"
       "int gauge_open(gauge **out, int limit) { if (limit < 1 || limit > 100) return -1;\n"
       "  gauge *g = calloc(1, sizeof(gauge)); g->limit = limit; *out = g; return 0; }\n"
       "void gauge_close(gauge *g) { free(g); }\n"},
      {"gauge_add.c",
       "#include \"gauge.h\"\nint gauge_add(gauge *g, int v) {\n"
       "  if (v < 0 || v > g->limit) return -2;\n  g->total += v;\n  return g->total; }\n"},
  };
  // `open_limit` is the largest limit the Rust's maker takes.
  const auto bodies = [](const std::string& open_limit) {
    return std::map<std::string, std::string>{
        {"gauge_open",
         "if limit < 1 || limit > " + open_limit +
             " {\n        return -1;\n    }\n    *out = Box::into_raw(Box::new(gauge { total: 0, "
             "limit }));\n    0"},
        {"gauge_add",
         "if v < 0 || v > g.limit {\n        return -2;\n    }\n    g.total += v;\n    g.total"},
        {"gauge_close", "drop(g);"},
    };
  };
  const char* const units[] = {"gauge_open", "gauge_add", "gauge_close"};
  {
    const CheckedRun run = run_checked(project, bodies("100"), true);
    ASSERT_TRUE(run.summary.ok()) << run.summary.error();
    for (const char* unit : units) {
      ASSERT_TRUE(run.last.contains(unit)) << unit;
      EXPECT_EQ(run.last.at(unit).status, UnitStatus::agrees)
          << unit << ": " << run.last.at(unit).reason;
    }
    EXPECT_NE(run.report.find("gauge_open \u2192 gauge_add* \u2192 gauge_close"), std::string::npos)
        << run.report;
  }
  {
    // The Rust's maker refuses the largest limits the C takes, and says so with -1.
    const CheckedRun run = run_checked(project, bodies("99"), true);
    ASSERT_TRUE(run.summary.ok()) << run.summary.error();
    for (const char* unit : units) {
      const RunEvent& e = run.last.at(unit);
      ASSERT_EQ(e.status, UnitStatus::differs) << unit << ": " << e.reason;
      EXPECT_TRUE(e.reason.starts_with("gauge_open(&h, 100)")) << e.reason;
    }
  }
}

}  // namespace
}  // namespace tarnwick::project
