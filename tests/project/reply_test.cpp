// How a run reads the model's replies and the model's absence, with a scripted model on
// 127.0.0.1 and the real cargo: the items a reply brings beside its functions, bodies still to
// translate, a model that cannot be reached, and the units in flight that the folder's status
// counts.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "project/project.h"
#include "project/run_context.h"
#include "project/state.h"
#include "scripted_model.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::TempDir;

// The local server's reply carrying `rust`.
ScriptedReply local_reply(const std::string& rust) {
  return {200,
          json{{"choices", json::array({{{"message", {{"content", "```rust\n" + rust + "```"}}}}})}}
              .dump()};
}

// Each function the request asks for, with `body` after its signature.
std::string each_function(const RecordedRequest& r, const std::string& body) {
  std::string rust;
  for (const std::string& sig : testing::kept_signatures(testing::user_text(r)))
    rust += sig + " " + body + "\n\n";
  return rust;
}

class ReplyRun : public ::testing::Test, protected testing::ScriptedRun {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cargo.empty()) << "cargo is needed for these tests";
    o.source = tmp / "src";
    o.out = tmp / "out";
    o.jobs = 1;
    o.behaviour_check = false;
    check_with(o.config);
  }
  Result<RunSummary> run(const std::string& url) {
    o.config.local_url = url;
    return run_project(o, nullptr);
  }
  json report() const { return json::parse(testing::read_file(o.out / "report.json")); }

  RunOptions o;
};

// Both units of one module answer with the same `use` line and helper, which are kept in the
// module (written once, so the crate compiles), and with a function named as the other unit,
// which the skeleton defines: left out, and named in the unit's reason.
TEST_F(ReplyRun, AReplysHelpersAndUseLinesAreKeptInTheModule) {
  testing::write_file(o.source / "m.c",
                      "int one(int a) { return a + 1; }\n"
                      "int two(int a) { return one(a) * 2; }\n");
  ScriptedServer server([](size_t, const RecordedRequest& r) {
    const std::set<std::string> asked = testing::functions_asked(r);
    std::string rust =
        "use std::cmp::min;\n\n/// At most ten.\nfn capped(x: i32) -> i32 {\n    min(x, 10)\n}\n\n";
    if (asked.contains("one")) rust += "pub fn two(a: i32) -> i32 {\n    a\n}\n\n";
    return local_reply(rust + each_function(r, "{\n    capped(a)\n}"));
  });
  const Result<RunSummary> done = run(server.url("/v1/chat/completions"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done.value().counts[UnitStatus::translated], 2);
  const json r = report();
  EXPECT_TRUE(r["crate"]["compiles"].get<bool>()) << r["crate"]["errors"];
  const std::string module = testing::read_file(o.out / "src" / "m.rs");
  for (const char* kept : {"use std::cmp::min;", "/// At most ten.\nfn capped(x: i32) -> i32 {"}) {
    const size_t at = module.find(kept);
    ASSERT_NE(at, std::string::npos) << kept << " in\n" << module;
    EXPECT_EQ(module.find(kept, at + 1), std::string::npos) << kept << " twice in\n" << module;
  }
  EXPECT_EQ(module.find("    a\n}"), std::string::npos) << module;
  for (const json& unit : r["units"]) {
    const std::string reason = unit["reason"];
    EXPECT_EQ(reason.find("`two`") != std::string::npos, unit["unit"] == "one") << unit;
  }
}

// Bodies as the skeleton's stubs give them (unimplemented!(), todo!()), or empty where the C has
// code, are stubs: every unit ends "stub", without a behaviour check, and the summary, the report
// and its safety line count them. A C function whose own body is empty is translated by `{}`.
TEST_F(ReplyRun, AnAnswerOfStubsLeavesEveryUnitAStub) {
  testing::write_file(o.source / "m.c",
                      "int one(int a) { return a + 1; }\n"
                      "int two(int a) { return one(a) * 2; }\n"
                      "void touch(int *p) { *p = 1; }\n"
                      "void nothing(void) { /* on purpose */ }\n");
  ScriptedServer server([](size_t, const RecordedRequest& r) {
    const std::set<std::string> asked = testing::functions_asked(r);
    if (asked.contains("two")) return local_reply(each_function(r, "{ todo!() }"));
    if (asked.contains("touch") || asked.contains("nothing"))
      return local_reply(each_function(r, "{}"));
    return local_reply(each_function(r, "{\n    unimplemented!()\n}"));
  });
  std::atomic<int> checked{0};
  o.behaviour_check = true;
  o.check_unit = [&](const UnitToCheck&) {
    ++checked;
    return BehaviourVerdict{UnitStatus::agrees, "agrees"};
  };
  const Result<RunSummary> done = run(server.url("/v1/chat/completions"));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done.value().total, 4);
  EXPECT_EQ(done.value().counts[UnitStatus::stub], 3);
  EXPECT_EQ(done.value().counts[UnitStatus::agrees], 1);
  EXPECT_EQ(checked.load(), 1);
  const json r = report();
  std::map<std::string, std::string> statuses, reasons;
  for (const json& unit : r["units"]) {
    statuses[unit["unit"]] = unit["status"];
    reasons[unit["unit"]] = unit["reason"];
  }
  EXPECT_EQ(statuses,
            (std::map<std::string, std::string>{
                {"one", "stub"}, {"two", "stub"}, {"touch", "stub"}, {"nothing", "agrees"}}));
  EXPECT_NE(reasons["one"].find("`one` is unimplemented!()"), std::string::npos) << reasons["one"];
  EXPECT_NE(reasons["two"].find("`two` is todo!()"), std::string::npos) << reasons["two"];
  EXPECT_NE(reasons["touch"].find("`touch` is an empty body"), std::string::npos);
  EXPECT_EQ(r["totals"]["statuses"]["stub"], 3);
  EXPECT_NE(testing::read_file(o.out / "REPORT.md").find("3 stub"), std::string::npos);
  ASSERT_FALSE(r["safety"].empty());
  EXPECT_NE(r["safety"][0].get<std::string>().find("still to translate: 1 todo!, 1 unimplemented!"),
            std::string::npos)
      << r["safety"];
}

// A model that cannot be reached stops the run after MAX_UNREACHABLE units in a row, with the
// line that says where and why and how many units were not sent; the units stay pending, and a
// run with the model back translates them all. A server error is no absence: every unit is sent.
TEST_F(ReplyRun, AModelThatIsGoneStopsTheRun) {
  std::string c;
  for (int f = 1; f <= 6; ++f)
    c += "int f" + std::to_string(f) + "(int a) { return a + " + std::to_string(f) + "; }\n";
  testing::write_file(o.source / "m.c", c);
  struct Case {
    const char* what;
    int status;       // the server's answer; 0: no server at the address
    const char* why;  // in the line; empty: the run is not stopped
    size_t requests;
  } cases[] = {
      {"no server", 0, "connection refused", 0},
      {"the key refused", 401, "the key was refused: 401", size_t{MAX_UNREACHABLE}},
      {"a server error", 500, "", 6},
  };
  for (const Case& k : cases) {
    fs::remove_all(o.out);
    ScriptedServer server([&](size_t, const RecordedRequest&) {
      return ScriptedReply{k.status, "{\"error\":\"no\"}"};
    });
    const std::string base = k.status == 0
                                 ? "http://127.0.0.1:" + std::to_string(testing::closed_port())
                                 : "http://127.0.0.1:" + std::to_string(server.port());
    const Result<RunSummary> done = run(base + "/v1/chat/completions");
    EXPECT_EQ(server.request_count(), k.requests) << k.what;
    if (*k.why == '\0') {
      ASSERT_TRUE(done) << k.what << ": " << done.error();
      EXPECT_EQ(done.value().counts[UnitStatus::pending], 6) << k.what;
      continue;
    }
    ASSERT_FALSE(done) << k.what;
    EXPECT_EQ(done.kind(), Failure::Kind::model);
    EXPECT_EQ(done.error(), "The model at " + base + " could not be reached (" + k.why +
                                ") for 3 units in a row; 3 units were not sent. Run again to "
                                "resume.")
        << k.what;
    EXPECT_TRUE(report()["stopped"].get<bool>()) << k.what;
  }

  ScriptedServer back([](size_t, const RecordedRequest& r) {
    return local_reply(each_function(r, "{\n    a\n}"));
  });
  const Result<RunSummary> resumed = run(back.url("/v1/chat/completions"));
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(resumed.value().counts[UnitStatus::translated], 6);
  EXPECT_EQ(back.request_count(), 6u);
}

// While a local run's units wait for a slow model, the folder's status counts them as being
// worked on; none once the run is over.
TEST_F(ReplyRun, StatusCountsALocalRunsUnitsInFlight) {
  testing::write_file(o.source / "m.c",
                      "int one(int a) { return a + 1; }\nint two(int a) { return a + 2; }\n"
                      "int three(int a) { return a + 3; }\n");
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  ScriptedServer server([&](size_t, const RecordedRequest& r) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    return local_reply(each_function(r, "{\n    a\n}"));
  });
  o.jobs = 2;
  Result<RunSummary> done = Failure{"not run"};
  std::thread running([&] { done = run(server.url("/v1/chat/completions")); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.request_count() < 2 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Result<ProjectProgress> during = project_progress(o.out);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  running.join();
  ASSERT_TRUE(during) << during.error();
  EXPECT_EQ(during.value().working, 2);
  EXPECT_EQ(during.value().total, 3);
  ASSERT_TRUE(done) << done.error();
  const Result<ProjectProgress> after = project_progress(o.out);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after.value().working, 0);
  EXPECT_EQ(after.value().counts[UnitStatus::translated], 3);
}

}  // namespace
}  // namespace tarnwick::project
