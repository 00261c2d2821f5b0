// The window's projects in the core: the remembered projects file, the batches a run's events
// go to the page in, and the project commands on real folders and real unit records.

#include "app/projects.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

#include "support/files.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using project::RunEvent;
using project::UnitStatus;
using testing::TempDir;

TEST(RememberedProjects, NewestFirstEachOnceKeepingItsOutputFolder) {
  TempDir tmp;
  const fs::path file = tmp / "config" / PROJECTS_FILE_NAME;
  // Steps: remember `source` (with `out` when given); then the list expected.
  struct Step {
    std::string source;
    std::optional<std::string> out;
    std::vector<std::pair<std::string, std::string>> expected;
  } steps[] = {
      {"/p/a", std::nullopt, {{"/p/a", ""}}},
      {"/p/b", "/o/b", {{"/p/b", "/o/b"}, {"/p/a", ""}}},
      {"/p/a", "/o/a", {{"/p/a", "/o/a"}, {"/p/b", "/o/b"}}},
      // Opened again without choosing: its folder stays.
      {"/p/b", std::nullopt, {{"/p/b", "/o/b"}, {"/p/a", "/o/a"}}},
      // A new output folder replaces the old one.
      {"/p/a", "/o/a2", {{"/p/a", "/o/a2"}, {"/p/b", "/o/b"}}},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(remember_project(file, step.source, step.out).ok()) << step.source;
    std::vector<std::pair<std::string, std::string>> seen;
    for (const RememberedProject& p : read_projects(file)) seen.emplace_back(p.source, p.out);
    EXPECT_EQ(seen, step.expected) << step.source;
  }
  // Owner-only, as the settings beside it.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RememberedProjects, ADamagedFileOrEntryIsLeftOutAndTheListIsCapped) {
  TempDir tmp;
  const fs::path file = tmp / PROJECTS_FILE_NAME;
  const std::pair<std::string, size_t> files[] = {
      {"not json", 0},
      {"[1, 2]", 0},
      {R"({"projects": "no"})", 0},
      {R"({"projects": [1, {"out": "/o"}, {"source": 3}, {"source": ""},
                        {"source": "/p/ok"}]})", 1},
  };
  for (const auto& [text, count] : files) {
    testing::write_file(file, text);
    EXPECT_EQ(read_projects(file).size(), count) << text;
  }
  // Remembering over a damaged file starts a sound one.
  testing::write_file(file, "{{{");
  ASSERT_TRUE(remember_project(file, "/p/new", std::nullopt).ok());
  ASSERT_EQ(read_projects(file).size(), 1u);
  for (size_t i = 0; i < MAX_REMEMBERED_PROJECTS + 5; ++i)
    ASSERT_TRUE(remember_project(file, "/p/" + std::to_string(i), std::nullopt).ok());
  const std::vector<RememberedProject> kept = read_projects(file);
  ASSERT_EQ(kept.size(), MAX_REMEMBERED_PROJECTS);
  EXPECT_EQ(kept.front().source, "/p/" + std::to_string(MAX_REMEMBERED_PROJECTS + 4));
}

RunEvent unit_event(const std::string& unit, UnitStatus status, int round = 0) {
  RunEvent e;
  e.kind = RunEvent::Kind::unit;
  e.unit = unit;
  e.file = "f.c";
  e.status = status;
  e.round = round;
  return e;
}

// Batches from several threads: each unit's last change arrives, once per batch, after the
// plan and before the end, in far fewer batches than events.
TEST(EventBatcher, CoalescesEachUnitToItsLastChangePerBatch) {
  std::vector<json> batches;
  std::mutex mutex;
  constexpr int UNITS = 200, THREADS = 4, CHANGES = 25;  // 20,000 events
  {
    EventBatcher batcher("/out", [&](const std::string& payload) {
      std::lock_guard lock(mutex);
      batches.push_back(json::parse(payload));
    }, std::chrono::milliseconds(20));
    RunEvent planned;
    planned.kind = RunEvent::Kind::planned;
    planned.total = UNITS;
    for (int u = 0; u < UNITS; ++u) planned.units.push_back({"u" + std::to_string(u), "f.c"});
    batcher.add(planned);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&batcher, t] {
        for (int c = 1; c <= CHANGES; ++c)
          for (int u = t; u < UNITS; u += THREADS)
            batcher.add(unit_event("u" + std::to_string(u),
                                   c == CHANGES ? UnitStatus::translated : UnitStatus::working, c));
      });
    }
    for (std::thread& t : threads) t.join();
    RunEvent finished;
    finished.kind = RunEvent::Kind::finished;
    batcher.add(finished);
  }
  ASSERT_FALSE(batches.empty());
  std::map<std::string, json> last;
  size_t events = 0;
  for (size_t b = 0; b < batches.size(); ++b) {
    EXPECT_EQ(batches[b]["out"], "/out");
    std::set<std::string> in_batch;
    for (const json& e : batches[b]["events"]) {
      ++events;
      if (e["kind"] != "unit") continue;
      EXPECT_TRUE(in_batch.insert(e["unit"].get<std::string>()).second) << "twice in a batch";
      last[e["unit"].get<std::string>()] = e;
    }
  }
  EXPECT_EQ(batches.front()["events"][0]["kind"], "planned");
  EXPECT_EQ(batches.front()["events"][0]["units"].size(), static_cast<size_t>(UNITS));
  EXPECT_EQ(batches.back()["events"].back(), (json{{"kind", "finished"}, {"stopped", false}}));
  ASSERT_EQ(last.size(), static_cast<size_t>(UNITS));
  for (const auto& [unit, e] : last) {
    EXPECT_EQ(e["status"], "translated") << unit;
    EXPECT_EQ(e["round"], CHANGES) << unit;
  }
  EXPECT_LT(events, static_cast<size_t>(UNITS * CHANGES / 2));
}

// A unit's change after a plan in the same batch stays after it: the plan must not undo it.
TEST(EventBatcher, AChangeAfterAPlanStaysAfterIt) {
  std::vector<json> batches;
  {
    EventBatcher batcher("/out", [&](const std::string& p) { batches.push_back(json::parse(p)); },
                         std::chrono::hours(1));
    batcher.add(unit_event("a", UnitStatus::working, 1));
    RunEvent planned;
    planned.kind = RunEvent::Kind::planned;
    planned.units.push_back({"a", "f.c", UnitStatus::pending});
    batcher.add(planned);
    batcher.add(unit_event("a", UnitStatus::failed, 5));
  }
  ASSERT_EQ(batches.size(), 1u);  // sent whole when the batcher ends
  const json& events = batches[0]["events"];
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["kind"], "planned");
  EXPECT_EQ(events[2]["status"], "failed");
  EXPECT_EQ(events[2]["round"], 5);
}

// One run at a time: a second is refused while the first lives, the stop reaches the one
// under way, and the run ends with its guard, however its scope is left.
TEST(ProjectRuns, OneRunAtATimeStoppedWhileItLivesAndEndedWithItsScope) {
  ProjectRuns runs;
  EXPECT_FALSE(runs.stop());
  {
    const std::unique_ptr<ProjectRuns::Running> first = runs.begin();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(runs.begin(), nullptr);
    EXPECT_FALSE(first->stop()->requested());
    EXPECT_TRUE(runs.stop());
    EXPECT_TRUE(first->stop()->requested());
  }
  EXPECT_FALSE(runs.stop());
  const std::unique_ptr<ProjectRuns::Running> next = runs.begin();
  ASSERT_NE(next, nullptr);
  EXPECT_FALSE(next->stop()->requested());
}

TEST(ProjectEvents, StatusesHaveThePagesNames) {
  const std::pair<UnitStatus, const char*> cases[] = {
      {UnitStatus::pending, "pending"}, {UnitStatus::working, "working"},
      {UnitStatus::translated, "translated"}, {UnitStatus::failed, "failed"},
      {UnitStatus::agrees, "agrees"}, {UnitStatus::differs, "differs"},
      {UnitStatus::not_checked, "not_checked"}};
  for (const auto& [status, name] : cases) EXPECT_STREQ(status_key(status), name);
  RunEvent e = unit_event("a.c:helper", UnitStatus::working, 2);
  e.tokens_in = 100;
  e.tokens_out = 7;
  EXPECT_EQ(event_json(e), (json{{"kind", "unit"}, {"unit", "a.c:helper"}, {"file", "f.c"},
                                 {"status", "working"}, {"round", 2}, {"reason", ""},
                                 {"tokensIn", 100}, {"tokensOut", 7}}));
}

// The project commands on real folders, with the application's folder in a temporary home.
class ProjectCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) saved_ = old;
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    fs::create_directories(source);
  }
  void TearDown() override {
    if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  Outcome call(const std::string& name, const json& args) {
    auto prepared = prepare_call(table, name, args);
    if (auto* why = std::get_if<std::string>(&prepared)) return {false, *why};
    return std::get<PreparedCall>(prepared).run();
  }

  TempDir tmp;
  fs::path source = tmp / "proj";
  fs::path out = tmp / "proj-rust";
  std::vector<Command> table = project_commands(AppHandle{});
  std::optional<std::string> saved_;
};

TEST_F(ProjectCommands, OpenChooseOutputAndRecentWithAGoneFolderShownAsSuch) {
  Outcome opened = call("open_project", {{"folder", source.string()}});
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value["name"], "proj");
  EXPECT_EQ(opened.value["out"], "");
  EXPECT_EQ(opened.value["units"], json::array());

  Outcome kept = call("set_project_output", {{"folder", source.string()}, {"out", out.string()}});
  ASSERT_TRUE(kept.ok) << kept.value;
  EXPECT_EQ(kept.value["outExists"], false);
  // Opened again, the output folder is remembered, with the units an earlier run recorded.
  project::UnitRecord r;
  r.name = "parse_line";
  r.file = "parse.c";
  r.status = UnitStatus::failed;
  ASSERT_TRUE(project::write_unit(out, r).ok());
  opened = call("open_project", {{"folder", source.string()}});
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.value["out"], out.string());
  EXPECT_EQ(opened.value["outExists"], true);
  EXPECT_EQ(opened.value["units"],
            (json::array({{{"unit", "parse_line"}, {"file", "parse.c"}, {"status", "failed"}}})));

  const fs::path other = tmp / "other";
  fs::create_directories(other);
  ASSERT_TRUE(call("open_project", {{"folder", other.string()}}).ok);
  fs::remove_all(other);
  const Outcome recent = call("recent_projects", json::object());
  ASSERT_TRUE(recent.ok);
  EXPECT_EQ(recent.value, (json::array({{{"source", other.string()}, {"name", "other"},
                                         {"out", ""}, {"exists", false}},
                                        {{"source", source.string()}, {"name", "proj"},
                                         {"out", out.string()}, {"exists", true}}})));
  const Outcome gone = call("open_project", {{"folder", other.string()}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "Couldn't open other: the folder is gone.");
}

TEST_F(ProjectCommands, OneUnitShowsItsCRustRoundsAndTokens) {
  project::UnitRecord r;
  r.name = "is_even+is_odd";
  r.file = "parse.c";
  r.c = "int is_even(unsigned n) { return n == 0 || is_odd(n - 1); }\n";
  r.status = UnitStatus::translated;
  r.rounds = {{"pub fn is_even(n: u32) -> i32 { x }", "error[E0425]: cannot find value `x`", false},
              {"pub fn is_even(n: u32) -> i32 { 1 }", "", true}};
  r.items = {{"is_even", "pub fn is_even(n: u32) -> i32 { 1 }"},
             {"is_odd", "pub fn is_odd(n: u32) -> i32 { 0 }"}};
  r.behaviour = "is_even: agrees on 1000 inputs";
  r.tokens_in = 1200;
  r.tokens_out = 300;
  ASSERT_TRUE(project::write_unit(out, r).ok());
  // Hosted at the default model's price (3 and 15 dollars per million); local costs nothing.
  const std::pair<std::string, double> modes[] = {{"hosted", (1200 * 3 + 300 * 15) / 1e6},
                                                  {"local", 0}};
  for (const auto& [mode, cost] : modes) {
    const Outcome d =
        call("project_unit", {{"out", out.string()}, {"unit", r.name}, {"mode", mode}});
    ASSERT_TRUE(d.ok) << d.value;
    EXPECT_EQ(d.value["c"], r.c);
    EXPECT_EQ(d.value["rust"],
              "pub fn is_even(n: u32) -> i32 { 1 }\n\npub fn is_odd(n: u32) -> i32 { 0 }");
    EXPECT_EQ(d.value["status"], "translated");
    EXPECT_EQ(d.value["rounds"].size(), 2u);
    EXPECT_EQ(d.value["rounds"][0]["errors"], "error[E0425]: cannot find value `x`");
    EXPECT_EQ(d.value["rounds"][1]["passed"], true);
    EXPECT_EQ(d.value["behaviour"], r.behaviour);
    EXPECT_EQ(d.value["tokensIn"], 1200);
    EXPECT_NEAR(d.value["cost"].get<double>(), cost, 1e-9) << mode;
  }
  const Outcome missing =
      call("project_unit", {{"out", out.string()}, {"unit", "nope"}, {"mode", "local"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value, "Nothing is recorded of nope yet.");
  // No report yet: nothing is opened.
  EXPECT_EQ(call("open_project_report", {{"out", out.string()}}).value, false);
}

// The page's readers of an output folder refuse what is no plain file there, naming it: a unit's
// record that is a FIFO, a folder of records that is a link elsewhere, a report that is a link.
// The project still opens, saying why it shows no units, and such a folder is not taken on.
TEST_F(ProjectCommands, AnOutputFolderWithALinkOrFifoIsRefusedNamingIt) {
  const fs::path elsewhere = tmp / "elsewhere";
  project::UnitRecord r;
  r.name = "parse_line";
  r.status = UnitStatus::translated;
  ASSERT_TRUE(project::write_unit(elsewhere, r).ok());
  const auto refusal = [&](const fs::path& entry, const std::string& kind) {
    return (out / entry).string() + " is " + kind +
           "; Tarnwick reads and writes only plain files and folders in " + out.string() + ".";
  };
  const fs::path record = fs::path(".tarnwick/units") / project::unit_file_name(r.name);
  fs::create_directories(out / ".tarnwick/units");
  ASSERT_EQ(::mkfifo((out / record).c_str(), 0600), 0);
  const Outcome unit =
      call("project_unit", {{"out", out.string()}, {"unit", r.name}, {"mode", "local"}});
  EXPECT_FALSE(unit.ok);
  EXPECT_EQ(unit.value, refusal(record, "a FIFO"));

  fs::remove_all(out / ".tarnwick/units");
  fs::create_symlink(elsewhere / ".tarnwick/units", out / ".tarnwick/units");
  const Outcome chosen =
      call("set_project_output", {{"folder", source.string()}, {"out", out.string()}});
  EXPECT_FALSE(chosen.ok);
  EXPECT_EQ(chosen.value, refusal(".tarnwick/units", "a symbolic link"));
  for (const RememberedProject& p : read_projects(*projects_file_path())) EXPECT_NE(p.out, out);
  ASSERT_TRUE(remember_project(*projects_file_path(), source.string(), out.string()).ok());
  const Outcome opened = call("open_project", {{"folder", source.string()}});
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value["units"], json::array());
  EXPECT_EQ(opened.value["outProblem"], refusal(".tarnwick/units", "a symbolic link"));

  testing::write_file(elsewhere / "REPORT.md", "# not this one\n");
  fs::create_symlink(elsewhere / "REPORT.md", out / "REPORT.md");
  const Outcome report = call("open_project_report", {{"out", out.string()}});
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.value, refusal("REPORT.md", "a symbolic link"));
}

// Opening a project reads it at once, in memory: its files and functions and every unit pending;
// the estimate is the sum of each unit's own, and what the user leaves out (a file, a function)
// is sent no more. Nothing is written: the output folder is not made.
TEST_F(ProjectCommands, PreviewListsEveryUnitPendingWithTheEstimateLeavingOutWhatIsChosen) {
  testing::write_file(source / "a.c",
                      "int twice(int x) { return 2 * x; }\n"
                      "int quad(int x) { return twice(twice(x)); }\n");
  testing::write_file(source / "b.c",
                      "static int inc(int x) { return x + 1; }\n"
                      "int bump(int x) { return inc(x); }\n");
  const Outcome listed = call("project_units", {{"folder", source.string()}});
  ASSERT_TRUE(listed.ok) << listed.value;
  EXPECT_EQ(listed.value["files"], json({"a.c", "b.c"}));
  EXPECT_EQ(listed.value["functions"], json({{{"id", "twice"}, {"file", "a.c"}},
                                             {{"id", "quad"}, {"file", "a.c"}},
                                             {{"id", "b.c:inc"}, {"file", "b.c"}},
                                             {{"id", "bump"}, {"file", "b.c"}}}));
  std::set<std::string> every;
  for (const json& u : listed.value["units"]) {
    every.insert(u["unit"].get<std::string>());
    EXPECT_EQ(u["status"], "pending") << u;
    EXPECT_EQ(u["ids"], json({u["unit"]})) << u;
  }
  EXPECT_EQ(every, (std::set<std::string>{"twice", "quad", "b.c:inc", "bump"}));
  struct Case {
    json left_out;
    std::set<std::string> sent;
  } cases[] = {
      {json::array(), every},
      {{"b.c"}, {"twice", "quad"}},
      {{"quad", "b.c:inc"}, {"twice", "bump"}},
  };
  for (const Case& c : cases) {
    const Outcome preview = call("preview_project", {{"folder", source.string()},
                                                     {"mode", "local"},
                                                     {"leftOut", c.left_out.dump()}});
    ASSERT_TRUE(preview.ok) << preview.value;
    std::set<std::string> sent;
    std::uint64_t tokens_in = 0, tokens_out = 0;
    for (const json& u : preview.value["units"]) {
      sent.insert(u["unit"].get<std::string>());
      EXPECT_GT(u["tokensIn"].get<std::uint64_t>(), 0u) << u;
      tokens_in += u["tokensIn"].get<std::uint64_t>();
      tokens_out += u["tokensOut"].get<std::uint64_t>();
    }
    EXPECT_EQ(sent, c.sent) << c.left_out;
    const json& e = preview.value["estimate"];
    EXPECT_EQ(e["units"], 4);
    EXPECT_EQ(e["functions"], 4);
    EXPECT_EQ(e["files"], 2);
    EXPECT_EQ(e["toSend"], c.sent.size()) << c.left_out;
    EXPECT_EQ(e["leftOut"], every.size() - c.sent.size()) << c.left_out;
    EXPECT_EQ(e["tokensIn"], tokens_in);
    EXPECT_EQ(e["tokensOut"], tokens_out);
    EXPECT_GT(tokens_out, 0u);
    EXPECT_EQ(e["cost"], 0.0);  // a local model costs nothing
  }
  EXPECT_FALSE(fs::exists(out));
  const Outcome gone = call("project_units", {{"folder", (tmp / "none").string()}});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "No such folder or file: " + (tmp / "none").string());
  const Outcome bad = call("preview_project",
                           {{"folder", source.string()}, {"mode", "cloud"}, {"leftOut", "[]"}});
  EXPECT_EQ(bad.value, "Unknown mode cloud.");
}

TEST_F(ProjectCommands, StopWithoutARunSaysSoAndABadModeIsRefused) {
  EXPECT_EQ(call("stop_project", json::object()).value, false);
  const Outcome bad = call("run_project", {{"source", source.string()}, {"out", out.string()},
                                           {"mode", "cloud"}, {"leftOut", "[]"},
                                           {"budget", "0"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, "Unknown mode cloud.");
  for (const char* budget : {"", "-1", "2 dollars", "nan"}) {
    const Outcome refused = call("run_project", {{"source", source.string()},
                                                 {"out", out.string()},
                                                 {"mode", "local"},
                                                 {"leftOut", "[]"},
                                                 {"budget", budget}});
    EXPECT_FALSE(refused.ok) << budget;
    EXPECT_EQ(refused.value, "The budget " + std::string(budget) + " is no amount of dollars.");
  }
}

}  // namespace
}  // namespace tarnwick
