// Whole runs on the fixture project with a scripted model on 127.0.0.1, the real cargo and the
// real sandbox: the skeleton, the order of the requests, the failing unit, the report, resuming
// after SIGKILL, and the same crate for any number of jobs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "project/project.h"
#include "project/run.h"
#include "project/skeleton_fix.h"
#include "project/state.h"
#include "project/units.h"
#include "loop_project.h"
#include "scripted_model.h"
#include "support/tmpfs.h"
#include "translate/prompts.h"
#include "translate/toolchain.h"

namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::TempDir;

using testing::crate_in;
using testing::report_of;

class ProjectRun : public ::testing::Test, protected testing::ScriptedRun {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cargo.empty()) << "cargo is needed for these tests";
    fs::copy(RUN_FIXTURE_DIR, src, fs::copy_options::recursive);
    check_with(config);
  }

  RunOptions options(const fs::path& out, int jobs) const {
    RunOptions o;
    o.source = src;
    o.out = out;
    o.jobs = jobs;
    o.config = config;
    o.config.local_url = server.url("/v1/chat/completions");
    return o;
  }

  Result<RunSummary> run(const fs::path& out, int jobs) {
    return run_project(options(out, jobs), [this](const RunEvent& e) { events.push_back(e); });
  }

  // The units of the fixture and the skeleton's stubs, as the run lays them out.
  void read_fixture() {
    Result<ProjectSources> s = find_sources(src);
    ASSERT_TRUE(s.ok()) << s.error();
    inventory = read_inventory(s.value());
    skeleton = make_skeleton(inventory);
    units = make_units(inventory);
  }

  std::string rust_name(const std::string& id) const { return skeleton.functions.at(id).rust_name; }
  std::string unit_of(const std::string& id) const {
    for (const Unit& u : units)
      if (std::find(u.ids.begin(), u.ids.end(), id) != u.ids.end()) return u.name;
    return {};
  }

  fs::path src = tmp / "fixture";
  translate::TranslateConfig config;
  std::atomic<int> kill_at{-1};
  std::atomic<pid_t> child{0};
  ScriptedServer server{[this](size_t index, const RecordedRequest& r) {
    if (static_cast<int>(index) == kill_at.load() && child.load() > 0) ::kill(child.load(), SIGKILL);
    return testing::project_answer(r);
  }};
  std::vector<RunEvent> events;
  Inventory inventory;
  Skeleton skeleton;
  std::vector<Unit> units;
};

// The fixture end to end: the skeleton compiles, every unit is asked for after the units it
// calls with their Rust in the request, checksum fails after five checks and stays a stub, the
// crate compiles, and the report has a right line per unit.
TEST_F(ProjectRun, TranslatesTheFixtureCalleeFirstAndKeepsTheFailingUnitAStub) {
  read_fixture();
  const fs::path out = tmp / "out";
  const Result<RunSummary> r = run(out, 1);
  ASSERT_TRUE(r.ok()) << r.error();
  const json report = report_of(out);
  EXPECT_EQ(report["skeleton"]["status"], "compiles");
  EXPECT_EQ(report["crate"]["compiles"], true) << report["crate"]["errors"];

  // Requests: one per unit, and five for checksum (the first and four fixes).
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), units.size() - 1 + translate::MAX_ATTEMPTS);
  std::map<std::string, size_t> first_asked;
  for (size_t i = 0; i < requests.size(); ++i) {
    for (const std::string& name : testing::functions_asked(requests[i]))
      first_asked.emplace(name, i);
  }
  for (const Unit& unit : units) {
    const std::string name = rust_name(unit.ids.front());
    ASSERT_TRUE(first_asked.contains(name)) << unit.name;
    const std::string asked = testing::user_text(requests[first_asked[name]]);
    for (int c : unit.callees) {
      for (const std::string& id : units[c].ids) {
        ASSERT_LT(first_asked[rust_name(id)], first_asked[name]) << unit.name << " before " << id;
        if (id != "checksum") {
          EXPECT_NE(asked.find(testing::translated_marker(rust_name(id))), std::string::npos)
              << unit.name << "'s request lacks the Rust of " << id;
        }
      }
    }
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    const bool fix = testing::system_text(requests[i]) == translate::FIX_PROMPT;
    EXPECT_EQ(fix, testing::functions_asked(requests[i]) == std::set<std::string>{"checksum"} &&
                       i != first_asked["checksum"])
        << i;
  }

  // The crate: every unit translated but checksum, which is its stub.
  std::string all;
  for (const auto& [path, text] : crate_in(out)) all += text;
  for (const auto& [id, f] : skeleton.functions) {
    if (id == "checksum")
      EXPECT_NE(all.find(f.stub), std::string::npos) << all;
    else
      EXPECT_NE(all.find(testing::translated_marker(f.rust_name)), std::string::npos) << id;
  }
  // The crate in the output folder compiles as it is.
  const std::string command = "'" + cargo + "' check --quiet --offline --manifest-path '" +
                              (out / "Cargo.toml").string() + "' --target-dir '" +
                              (tmp / "target").string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);

  // The report: a line per unit in unit order, with its status, rounds and tokens.
  ASSERT_EQ(report["units"].size(), units.size());
  const std::string md = testing::read_file(out / "REPORT.md");
  for (size_t u = 0; u < units.size(); ++u) {
    const json& line = report["units"][u];
    EXPECT_EQ(line["unit"], units[u].name);
    const bool failing = units[u].name == "checksum";
    EXPECT_EQ(line["status"], failing ? "failed" : "translated") << units[u].name;
    EXPECT_EQ(line["rounds"], failing ? translate::MAX_ATTEMPTS : 1) << units[u].name;
    EXPECT_EQ(line["tokens_in"], failing ? 500 : 100);
    EXPECT_EQ(line["cost"], 0.0);
    const std::string row = "| " + units[u].name + " | " + units[u].file + " | " +
                            std::string(failing ? "failed | 5" : "translated | 1") + " |";
    EXPECT_NE(md.find(row), std::string::npos) << row << "\n" << md;
    if (failing) {
      EXPECT_NE(line["reason"].get<std::string>().find("no_such_value_checksum"), std::string::npos);
      EXPECT_NE(md.find("did not compile in 5 checks: 1 error, E0425"), std::string::npos) << md;
    }
  }
  EXPECT_EQ(report["totals"]["units"], units.size());
  EXPECT_EQ(report["totals"]["statuses"], (json{{"translated", units.size() - 1}, {"failed", 1}}));
  EXPECT_EQ(report["totals"]["tokens_in"], 100 * requests.size());
  EXPECT_EQ(r.value().counts[UnitStatus::failed], 1);
  EXPECT_EQ(r.value().tokens_out, 10 * requests.size());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, RunEvent::Kind::planned);
  EXPECT_EQ(events.front().total, static_cast<int>(units.size()));
  EXPECT_EQ(events.back().kind, RunEvent::Kind::finished);
  EXPECT_FALSE(events.back().stopped);

  // Run again: every unit is finished and unchanged, so nothing is sent, and the report is the
  // same. Then one function's C changes: only its unit is sent again.
  const std::string md_before = md;
  events.clear();
  ASSERT_TRUE(run(out, 2).ok());
  EXPECT_EQ(server.request_count(), requests.size());
  ASSERT_EQ(events.size(), 2u);  // planned, with every unit done already, and finished
  EXPECT_EQ(events.front().done, static_cast<int>(units.size()));
  EXPECT_EQ(testing::read_file(out / "REPORT.md"), md_before);
  std::string util = testing::read_file(src / "util.c");
  util.replace(util.find("helper(x) * SCALE"), 17, "helper(x) * SCALE * 2");
  testing::write_file(src / "util.c", util);
  ASSERT_TRUE(run(out, 2).ok());
  const std::vector<RecordedRequest> after = server.requests();
  ASSERT_EQ(after.size(), requests.size() + 1);
  EXPECT_EQ(testing::functions_asked(after.back()), std::set<std::string>{rust_name("scaled")});
}

// The same replies give the same crate and report, whatever the number of jobs.
TEST_F(ProjectRun, TheCrateAndReportAreTheSameForOneAndFourJobs) {
  ASSERT_TRUE(run(tmp / "one", 1).ok());
  ASSERT_TRUE(run(tmp / "four", 4).ok());
  EXPECT_EQ(crate_in(tmp / "one"), crate_in(tmp / "four"));
  EXPECT_EQ(testing::read_file(tmp / "one" / "REPORT.md"),
            testing::read_file(tmp / "four" / "REPORT.md"));
  EXPECT_EQ(testing::read_file(tmp / "one" / "report.json"),
            testing::read_file(tmp / "four" / "report.json"));
}

// A run killed with SIGKILL when the model gets its n-th request resumes where it stopped: no
// finished unit is lost or sent again, and the crate and report come out as an uninterrupted
// run's.
TEST_F(ProjectRun, ResumesAfterSigkillWithoutSendingAFinishedUnitAgain) {
  read_fixture();
  ASSERT_TRUE(run(tmp / "whole", 1).ok());
  const size_t whole_requests = server.request_count();
  size_t finished_at_kills = 0;
  for (int seed : {0, 3, 7, 11}) {
    SCOPED_TRACE("killed at request " + std::to_string(seed));
    const fs::path out = tmp / ("killed-" + std::to_string(seed));
    const size_t base = server.request_count();
    kill_at = static_cast<int>(base) + seed;
    const std::string url = server.url("/v1/chat/completions");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(RUN_CHILD, RUN_CHILD, src.c_str(), out.c_str(), url.c_str(), "2",
              config.scratch_dir->c_str(), cargo.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    child = pid;
    int status = 0;
    ::waitpid(pid, &status, 0);
    child = 0;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // What was finished when it died.
    std::set<std::string> finished;
    const std::map<std::string, UnitRecord> recorded = read_units(out).value();
    for (const auto& [name, record] : recorded)
      if (record.status != UnitStatus::pending && record.status != UnitStatus::working)
        finished.insert(name);
    finished_at_kills += finished.size();
    const size_t before_resume = server.request_count();
    ASSERT_TRUE(run(out, 2).ok());
    const std::vector<RecordedRequest> requests = server.requests();
    // A unit is sent with its C; a fix request only ever follows its own unit's request.
    for (size_t i = before_resume; i < requests.size(); ++i)
      for (const Function& f : inventory.functions)
        if (finished.contains(unit_of(f.id))) {
          EXPECT_EQ(testing::user_text(requests[i]).find(trim(f.c_text)), std::string::npos)
              << f.id << " was finished and sent again";
        }
    EXPECT_LE(requests.size() - before_resume, whole_requests);
    EXPECT_EQ(crate_in(out), crate_in(tmp / "whole"));
    EXPECT_EQ(report_of(out)["units"], report_of(tmp / "whole")["units"]);
  }
  EXPECT_GT(finished_at_kills, 0u);
}

// Bad input is refused with one line before anything is written.
TEST_F(ProjectRun, RefusesBadOutputFoldersBeforeWritingAnything) {
  const fs::path other = tmp / "other";
  testing::write_file(other / "one.c", "int one(void) { return 1; }\n");
  testing::write_file(tmp / "full" / "notes.txt", "mine");
  ASSERT_TRUE(run_project([&] {
                RunOptions o = options(tmp / "taken", 1);
                o.source = other;
                return o;
              }(),
                          nullptr)
                  .ok());
  ASSERT_TRUE(fs::exists(tmp / "taken" / "src" / "one.rs"));
  struct Case {
    const char* name;
    fs::path source, out;
    bool force;
    std::string error;  // the start of it; empty: the run goes ahead
  } cases[] = {
      {"no source", tmp / "missing", tmp / "o1", false, "No such folder or file: "},
      {"inside the source", src, src / "out", false, "The output folder "},
      {"the source itself", src, src, false, "The output folder "},
      {"another project's run", src, tmp / "taken", false, "The output folder "},
      {"a folder with files of its own", src, tmp / "full", false, "The output folder "},
      {"another project's run, forced", src, tmp / "taken", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> before =
        fs::exists(c.out) ? crate_in(c.out) : std::map<std::string, std::string>{};
    RunOptions o = options(c.out, 1);
    o.source = c.source;
    o.force = c.force;
    const Result<RunSummary> r = run_project(o, nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(read_state(c.out).state.source, fs::canonical(c.source).string());
      EXPECT_FALSE(fs::exists(c.out / "src" / "one.rs")) << "the other project's crate is left";
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
    if (c.out != src) {
      EXPECT_EQ((fs::exists(c.out) ? crate_in(c.out) : std::map<std::string, std::string>{}), before);
    }
    EXPECT_FALSE(fs::exists(src / "out"));
  }
}

// A small project of its own, for the runs that need no fixture.
class SmallRun : public ::testing::Test, protected testing::ScriptedRun {
 protected:
  void SetUp() override {
    ASSERT_FALSE(cargo.empty()) << "cargo is needed for these tests";
    o.source = tmp / "small";
    o.jobs = 2;
    check_with(o.config);
    o.config.lookup_key = []() -> std::optional<std::string> { return "k"; };
  }
  RunOptions o;
};

// Hosted: the tokens the service counted, priced from the settings' list, or at nothing with a
// note when the model has no price there; the behaviour check's verdicts become the units'
// statuses and lines.
TEST_F(SmallRun, CostsWhatThePricesSayAndCarriesTheBehaviourVerdicts) {
  testing::write_file(o.source / "m.c",
                      "int one(void) { return 1; }\nint two(void) { return one() + 1; }\n");
  ScriptedServer server([](size_t, const RecordedRequest& r) {
    return testing::project_answer(r, {}, false);
  });
  o.mode = Mode::hosted;
  o.config.hosted_url = server.url("/v1/messages");
  std::mutex mutex;
  std::vector<std::string> checked;
  o.check_unit = [&](const UnitToCheck& u) {
    std::lock_guard lock(mutex);
    checked.push_back(u.ids.front());
    EXPECT_NE(u.crate->at("src/m.rs").find(testing::translated_marker(u.ids.front())),
              std::string::npos);
    return u.ids.front() == "one"
               ? BehaviourVerdict{UnitStatus::differs, "Behaviour: differs on 1 of 12 inputs"}
               : BehaviourVerdict{UnitStatus::agrees, "Behaviour: agrees on 12 inputs"};
  };
  struct Case {
    const char* name;
    std::map<std::string, settings::Price> prices;
    double cost;
    std::string note;
  } cases[] = {
      {"priced", settings::default_prices(), 2 * (1000 * 3 + 200 * 15) / 1e6,
       "at $3.0000 in and $15.0000 out per million tokens"},
      {"no price", {}, 0, "no price for claude-sonnet-5 in settings.json: counted as $0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    o.out = tmp / c.name;
    o.prices = c.prices;
    const Result<RunSummary> r = run_project(o, nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_DOUBLE_EQ(r.value().cost, c.cost);
    EXPECT_EQ(r.value().tokens_in, 2000u);
    EXPECT_EQ(r.value().counts[UnitStatus::differs], 1);
    EXPECT_EQ(r.value().counts[UnitStatus::agrees], 1);
    const std::string md = testing::read_file(o.out / "REPORT.md");
    EXPECT_NE(md.find(c.note), std::string::npos) << md;
    EXPECT_NE(md.find("| one | m.c | differs | 1 | Behaviour: differs on 1 of 12 inputs |"),
              std::string::npos)
        << md;
    EXPECT_NE(md.find("| two | m.c | agrees | 1 | Behaviour: agrees on 12 inputs |"),
              std::string::npos)
        << md;
  }
  EXPECT_EQ(checked, (std::vector<std::string>{"one", "two", "one", "two"}));
  for (const RecordedRequest& r : server.requests()) EXPECT_EQ(r.header("x-api-key"), "k");
}

// The skeleton's fix loop, with the real cargo: a module the model fixes is fixed, one it cannot
// fix is left out after five checks with errors, and a module that used it is fixed in turn.
TEST_F(SmallRun, TheSkeletonIsFixedModuleByModuleAndWhatCannotBeIsLeftOut) {
  Skeleton skeleton;
  for (const auto& [name, items] : std::vector<std::pair<std::string, std::string>>{
           {"good", "pub struct Good {\n    pub x: i32,\n}"},
           {"fixable", "pub struct Fixable {\n    pub y: Missing,\n}"},
           {"hopeless", "pub const H: i32 = \"no\";"},
           {"user", "pub const U: i32 = crate::hopeless::H;"}})
    skeleton.modules.push_back({name, name + ".c", items, {}});
  std::vector<std::string> asked;
  ScriptedServer server([&](size_t, const RecordedRequest& r) {
    const std::string user = testing::user_text(r);
    const std::string module = user.substr(12, user.find('`', 12) - 12);
    asked.push_back(module);
    EXPECT_EQ(testing::system_text(r), translate::SKELETON_FIX_PROMPT);
    const std::string fixed = module == "fixable"  ? "pub struct Fixable {\n    pub y: i32,\n}"
                              : module == "hopeless" ? "pub const H: i32 = \"still no\";"
                                                     : "pub const U: i32 = 0;";
    return testing::local_reply("```rust\n" + fixed + "\n```");
  });
  SkeletonFixing how;
  how.config = &o.config;
  how.cargo = cargo;
  how.ask = [&](const std::string& system, const std::string& user) {
    translate::ModelCall call;
    call.url = server.url("/v1/chat/completions");
    call.local = true;
    return translate::ask_model(call, system, user);
  };
  const Result<SkeletonFixed> r = fix_skeleton(skeleton, how);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(asked, (std::vector<std::string>{"fixable", "hopeless", "hopeless", "hopeless",
                                             "hopeless", "user"}));
  ASSERT_EQ(r.value().broken.size(), 1u);
  EXPECT_NE(r.value().broken.at("hopeless").find("E0308"), std::string::npos);
  EXPECT_EQ(r.value().fixes.at("fixable"), "pub struct Fixable {\n    pub y: i32,\n}");
  EXPECT_EQ(r.value().fixes.at("user"), "pub const U: i32 = 0;");
  EXPECT_FALSE(r.value().fixes.contains("good"));
  EXPECT_EQ(skeleton.modules[1].items, "pub struct Fixable {\n    pub y: i32,\n}");
  EXPECT_EQ(skeleton.modules[0].items, "pub struct Good {\n    pub x: i32,\n}");
}

// Two programs over one library: the model's answer for one `main` lands in that program's
// bin, and the output crate, under the project's own package name, compiles with both bins.
TEST_F(SmallRun, AProgramsMainIsTranslatedIntoItsBin) {
  testing::write_file(o.source / "add.c", "int add(int a, int b) { return a + b; }\n");
  testing::write_file(o.source / "tool_a.c",
                      "int add(int a, int b);\n"
                      "int main(int argc, char **argv) { return add(argc, 1); }\n");
  testing::write_file(o.source / "tool_b.c",
                      "int add(int a, int b);\nint main(void) { return add(2, 3); }\n");
  const std::string main_a =
      "fn main() {\n    let argc = std::env::args().count() as i32;\n"
      "    std::process::exit(add(argc, 1));\n}\n";
  ScriptedServer server([&](size_t, const RecordedRequest& r) {
    if (testing::user_text(r).find("add(argc, 1)") == std::string::npos)
      return testing::project_answer(r);
    EXPECT_EQ(testing::functions_asked(r), std::set<std::string>{"main"});
    return testing::local_reply("```rust\n" + main_a + "```");
  });
  o.config.local_url = server.url("/v1/chat/completions");
  o.out = tmp / "out";
  const Result<RunSummary> r = run_project(o, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().counts[UnitStatus::translated], 3);
  EXPECT_EQ(report_of(o.out)["crate"]["compiles"], true);
  const std::map<std::string, std::string> crate = crate_in(o.out);
  ASSERT_TRUE(crate.count("src/bin/tool_a.rs") && crate.count("src/bin/tool_b.rs"));
  EXPECT_NE(crate.at("src/bin/tool_a.rs").find(main_a), std::string::npos)
      << crate.at("src/bin/tool_a.rs");
  EXPECT_NE(crate.at("src/bin/tool_b.rs").find(testing::translated_marker("main")),
            std::string::npos)
      << crate.at("src/bin/tool_b.rs");
  EXPECT_EQ(crate.at("src/tool_a.rs").find("fn main"), std::string::npos);
  EXPECT_NE(crate.at("Cargo.toml").find("name = \"small\""), std::string::npos);
  EXPECT_NE(crate.at("Cargo.toml").find("[lib]\nname = \"checkproj\""), std::string::npos);
  // The output folder as it is, checked where it lies.
  Result<translate::Checker> checker = translate::prepare_checker(cargo, o.out, "", tmp / "home");
  ASSERT_TRUE(checker.ok()) << checker.error();
  const Result<translate::CheckResult> checked = translate::run_check(checker.value(), o.out);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_TRUE(checked.value().passed) << checked.value().errors;
}

// A C file that clang cannot parse is a failed unit of its own with clang's first error; the
// other files go on.
TEST_F(SmallRun, AFileThatDoesNotParseIsAFailedUnitWithItsError) {
  testing::write_file(o.source / "good.c", "int good(void) { return 1; }\n");
  testing::write_file(o.source / "bad.c", "int bad(void) { return 1 }\n");
  ScriptedServer server([](size_t, const RecordedRequest& r) { return testing::project_answer(r); });
  o.config.local_url = server.url("/v1/chat/completions");
  o.out = tmp / "out";
  const Result<RunSummary> r = run_project(o, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  const json report = report_of(o.out);
  ASSERT_EQ(report["units"].size(), 2u);
  EXPECT_EQ(report["units"][0]["unit"], "good");
  EXPECT_EQ(report["units"][0]["status"], "translated");
  EXPECT_EQ(report["units"][1]["unit"], "bad.c");
  EXPECT_EQ(report["units"][1]["status"], "failed");
  EXPECT_TRUE(report["units"][1]["reason"].get<std::string>().starts_with("bad.c:1")) << report;
  EXPECT_NE(report["units"][1]["reason"].get<std::string>().find("expected ';'"), std::string::npos);
  EXPECT_EQ(report["crate"]["compiles"], true);
  EXPECT_EQ(server.request_count(), 1u);
}

// A model that ignores its token limit: a unit's record keeps each draft only up to its limit,
// saying how much was cut, and a reply past the reply limit is refused with a line and the unit
// left for the next run.
TEST_F(SmallRun, HugeRepliesAreCutInTheRecordOrRefused) {
  testing::write_file(o.source / "m.c", "int one(void) { return 1; }\nint two(void) { return 2; }\n");
  const std::string padding = "// " + std::string(1u << 20, 'x') + "\n";
  ScriptedServer server([&](size_t, const RecordedRequest& r) {
    if (testing::functions_asked(r).contains("two"))
      return testing::local_reply(std::string(translate::MAX_REPLY_BYTES + 1, 'y'));
    return testing::local_reply("```rust\npub fn one() -> i32 { nothing_here }\n" + padding + "```");
  });
  o.config.local_url = server.url("/v1/chat/completions");
  o.out = tmp / "out";
  const Result<RunSummary> r = run_project(o, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::optional<UnitRecord> one = read_unit(o.out, "one").value();
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->status, UnitStatus::failed);
  ASSERT_EQ(one->rounds.size(), 5u);
  for (const Round& round : one->rounds) {
    EXPECT_LE(round.draft.size(), RECORD_DRAFT_BYTES + 100);
    EXPECT_NE(round.draft.find("more bytes of this draft were not kept"), std::string::npos);
    EXPECT_NE(round.draft.find("nothing_here"), std::string::npos);
  }
  const std::optional<UnitRecord> two = read_unit(o.out, "two").value();
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->status, UnitStatus::pending);
  EXPECT_EQ(two->reason, "Local model error: the reply was larger than 4 MiB and was not read.");
  EXPECT_TRUE(two->rounds.empty());
}

// A loop of 150 functions is cut into units of at most MAX_UNIT_FUNCTIONS, each asked for once
// and compiled with the units before it in place and those after as stubs; one job or four
// give the same crate, and it compiles.
TEST_F(SmallRun, ALoopOf150FunctionsIsTranslatedInBoundedUnits) {
  constexpr int N = 150;
  testing::write_file(o.source / "ring.c", testing::loop_of_functions(N));
  ScriptedServer server([](size_t, const RecordedRequest& r) {
    return testing::project_answer(r, {});
  });
  o.config.local_url = server.url("/v1/chat/completions");
  const int units = (N + MAX_UNIT_FUNCTIONS - 1) / MAX_UNIT_FUNCTIONS;
  std::map<int, std::map<std::string, std::string>> crates;
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    o.jobs = jobs;
    o.out = tmp / ("out" + std::to_string(jobs));
    const size_t before = server.request_count();
    const Result<RunSummary> r = run_project(o, nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().total, units);
    EXPECT_EQ(r.value().counts[UnitStatus::translated], units);
    EXPECT_EQ(server.request_count() - before, static_cast<size_t>(units));
    const json report = report_of(o.out);
    EXPECT_EQ(report["crate"]["compiles"], true) << report["crate"]["errors"];
    std::set<std::string> asked;
    for (const json& line : report["units"]) {
      const std::string name = line["unit"];
      size_t functions = 1;
      for (size_t at = name.find(" + "); at != std::string::npos; at = name.find(" + ", at + 1))
        ++functions;
      EXPECT_LE(functions, static_cast<size_t>(MAX_UNIT_FUNCTIONS)) << name;
    }
    for (size_t i = before; i < server.request_count(); ++i)
      for (const std::string& f : testing::functions_asked(server.requests()[i]))
        EXPECT_TRUE(asked.insert(f).second) << f << " asked twice";
    EXPECT_EQ(asked.size(), static_cast<size_t>(N));
    crates[jobs] = crate_in(o.out);
  }
  EXPECT_EQ(crates[1], crates[4]);
}

// A reply cut at its answer limit that holds some of the unit's functions whole is completed by
// a request for the missing ones alone; one cut before any function is whole, or one that is
// not cut, goes to the check, whose errors ask for them all.
TEST_F(SmallRun, AReplyCutAtItsLimitIsAskedAgainForTheMissingFunctionsOnly) {
  testing::write_file(o.source / "pair.c",
                      "int is_odd(unsigned n);\n"
                      "int is_even(unsigned n) { return n == 0 ? 1 : is_odd(n - 1); }\n"
                      "int is_odd(unsigned n) { return n == 0 ? 0 : is_even(n - 1); }\n");
  const std::string even = "pub fn is_even(n: u32) -> i32 {\n    panic!(\"" +
                           testing::translated_marker("is_even") + "\")\n}\n\n";
  struct Case {
    const char* name;
    std::string first;  // the first reply's Rust
    bool cut;
    std::string second_prompt;
    std::set<std::string> second_asks;
  } cases[] = {
      {"cut after a whole function", even + "pub fn is_odd(n: u32) -> i32 {\n    if n ==", true,
       translate::PROJECT_PROMPT, {"is_odd"}},
      {"cut inside the first function", "pub fn is_even(n: u32) -> i32 {\n    if n", true,
       translate::FIX_PROMPT, {"is_even", "is_odd"}},
      {"not cut, one missing", even, false, translate::FIX_PROMPT, {"is_even", "is_odd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](size_t index, const RecordedRequest& r) {
      if (index > 0) return testing::project_answer(r, {});
      return ScriptedReply{
          200, json{{"choices", json::array({{{"message", {{"content", "```rust\n" + c.first}}},
                                              {"finish_reason", c.cut ? "length" : "stop"}}})}}
                   .dump()};
    });
    o.config.local_url = server.url("/v1/chat/completions");
    o.out = tmp / c.name;
    const Result<RunSummary> r = run_project(o, nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(testing::system_text(requests[1]), c.second_prompt);
    EXPECT_EQ(testing::functions_asked(requests[1]), c.second_asks);
    const std::string second = testing::user_text(requests[1]);
    if (c.second_prompt == translate::PROJECT_PROMPT) {
      EXPECT_NE(second.find("int is_odd(unsigned n) { return"), std::string::npos) << second;
      EXPECT_EQ(second.find("int is_even(unsigned n) { return"), std::string::npos) << second;
      EXPECT_NE(second.find("holds `is_even` whole"), std::string::npos) << second;
      // Its answer limit is that of is_odd's C alone, below the whole unit's.
      const auto limit = [&](size_t i) { return json::parse(requests[i].body)["max_tokens"].get<int>(); };
      EXPECT_LT(limit(1), limit(0));
      EXPECT_LE(limit(0), settings::limits_of(o.limits, std::string(translate::LOCAL_MODEL)).answer_tokens);
    }
    const std::optional<UnitRecord> unit = read_unit(o.out, "is_even + is_odd").value();
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(unit->status, UnitStatus::translated) << unit->reason;
    EXPECT_EQ(unit->rounds.size(), c.second_prompt == translate::PROJECT_PROMPT ? 1u : 2u);
    EXPECT_EQ(unit->tokens_in, 100u);  // the first reply counts nothing
    for (const char* f : {"is_even", "is_odd"})
      EXPECT_NE(unit->items.at(f).find(testing::translated_marker(f)), std::string::npos) << f;
  }
}

// The context carries the struct a unit uses whole while the model's context holds it, and
// shortened to its declaration, saying so, when it does not; a struct it does not use is not
// there at all.
TEST_F(SmallRun, AContextOverTheModelsBudgetIsShortenedAndSaysSo) {
  std::string fields;
  for (int i = 0; i < 40; ++i) fields += " long field" + std::to_string(i) + ";";
  testing::write_file(o.source / "m.c", "struct big {" + fields +
                                            " };\nstruct unused { int x; };\n"
                                            "long first(struct big *b) { return b->field0; }\n");
  ScriptedServer server([](size_t, const RecordedRequest& r) {
    return testing::project_answer(r, {});
  });
  o.config.local_url = server.url("/v1/chat/completions");
  const std::string model(translate::LOCAL_MODEL);
  for (const bool small : {false, true}) {
    SCOPED_TRACE(small ? "a small model" : "the default limits");
    if (small) o.limits[model] = settings::ModelLimits{400, 100};
    o.out = tmp / (small ? "out-small" : "out-default");
    const size_t before = server.request_count();
    const Result<RunSummary> r = run_project(o, nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(server.request_count(), before + 1);
    const std::string user = testing::user_text(server.requests().back());
    EXPECT_EQ(user.find("pub struct unused"), std::string::npos) << user;
    EXPECT_EQ(user.find("pub field0: i64") == std::string::npos, small) << user;
    EXPECT_EQ(user.find("pub struct big { /* fields left out */ }") != std::string::npos, small)
        << user;
    EXPECT_EQ(user.find("// Shortened to their declarations to fit the model's context (their "
                        "fields are in the crate): big\n") != std::string::npos,
              small)
        << user;
    EXPECT_LE(json::parse(server.requests().back().body)["max_tokens"].get<int>(),
              settings::limits_of(o.limits, model).answer_tokens);
  }
}

// Other languages: one unit per file through the single-file loop, a module each in the crate;
// a file that is not UTF-8 is a failed unit that says so.
TEST_F(SmallRun, OtherLanguagesAreAUnitPerFile) {
  testing::write_file(o.source / "calc.py", "def add(a, b):\n    return a + b\n");
  testing::write_file(o.source / "greet.go", "package greet\nfunc Greet() string { return \"hi\" }\n");
  testing::write_file(o.source / "bad.py", "x = '\xff\xfe'\n");
  ScriptedServer server([](size_t, const RecordedRequest& r) {
    const std::string user = testing::user_text(r);
    const std::string rust = user.find("def add") != std::string::npos
                                 ? "pub fn add(a: i64, b: i64) -> i64 {\n    a + b\n}"
                                 : "pub fn greet() -> &'static str {\n    \"hi\"\n}";
    return testing::local_reply("```rust\n" + rust + "\n```");
  });
  o.config.local_url = server.url("/v1/chat/completions");
  o.out = tmp / "out";
  const Result<RunSummary> r = run_project(o, nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(server.request_count(), 2u);
  for (const RecordedRequest& req : server.requests())
    EXPECT_EQ(testing::system_text(req),
              translate::translation_prompt(
                  testing::user_text(req).find("def add") != std::string::npos ? "Python" : "Go"));
  const json report = report_of(o.out);
  ASSERT_EQ(report["units"].size(), 3u);
  EXPECT_EQ(report["units"][0]["unit"], "bad.py");
  EXPECT_EQ(report["units"][0]["status"], "failed");
  EXPECT_EQ(report["units"][0]["reason"], "The file is not UTF-8 text.");
  EXPECT_EQ(report["units"][1]["unit"], "calc.py");
  EXPECT_EQ(report["units"][1]["status"], "translated");
  EXPECT_EQ(report["units"][2]["status"], "translated");
  EXPECT_EQ(report["crate"]["compiles"], true) << report["crate"]["errors"];
  const std::string lib = testing::read_file(o.out / "src" / "lib.rs");
  EXPECT_NE(lib.find("pub mod calc_py;\npub mod greet_go;\n"), std::string::npos) << lib;
  EXPECT_NE(testing::read_file(o.out / "src" / "calc_py.rs").find("pub fn add"), std::string::npos);
  ASSERT_TRUE(run_project(o, nullptr).ok());
  EXPECT_EQ(server.request_count(), 2u);
}

// Stop: the run ends at once with its state resumable; the next run finishes what was left and
// sends no finished unit again.
TEST_F(ProjectRun, AStoppedRunResumes) {
  read_fixture();
  platform::StopSignal stop;
  ScriptedServer stopping([&](size_t index, const RecordedRequest& r) {
    if (index == 4) stop.request();
    return testing::project_answer(r);
  });
  RunOptions o = options(tmp / "out", 2);
  o.config.local_url = stopping.url("/v1/chat/completions");
  o.config.stop = &stop;
  const Result<RunSummary> r = run_project(o, [this](const RunEvent& e) { events.push_back(e); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().stopped);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().stopped);
  std::set<std::string> finished;
  const std::map<std::string, UnitRecord> recorded = read_units(tmp / "out").value();
  for (const auto& [name, record] : recorded)
    if (record.status != UnitStatus::pending && record.status != UnitStatus::working)
      finished.insert(name);
  EXPECT_LT(finished.size(), units.size());
  ASSERT_TRUE(run(tmp / "out", 2).ok());
  for (const RecordedRequest& req : server.requests())
    for (const Function& f : inventory.functions)
      if (finished.contains(unit_of(f.id))) {
        EXPECT_EQ(testing::user_text(req).find(trim(f.c_text)), std::string::npos) << f.id;
      }
  const json report = report_of(tmp / "out");
  EXPECT_EQ(report["stopped"], false);
  EXPECT_EQ(report["totals"]["statuses"], (json{{"translated", units.size() - 1}, {"failed", 1}}));
}

// A full disk stops the run with one plain line and leaves every state file whole; with room
// again, the run resumes and finishes.
TEST_F(ProjectRun, AFullDiskStopsTheRunAndLeavesItResumable) {
  read_fixture();
  testing::Tmpfs disk(tmp / "disk", "size=48k,mode=0700");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << ")";
  const fs::path out = disk.path() / "out";
  const Result<RunSummary> r = run(out, 2);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("No space left on device"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("run it again to resume"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
  EXPECT_EQ(r.kind(), Failure::Kind::io);  // which the command line exits on as resumable
  size_t records = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".") &&
                 e.path().filename() != STATE_DIR)
        << "a temporary file is left: " << e.path();
    if (e.path().parent_path().filename() == "units") ++records;
  }
  EXPECT_EQ(read_units(out).value().size(), records);
  EXPECT_EQ(read_state(out).kind, StateRead::Kind::read);
  ASSERT_EQ(::mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT, "size=4m"), 0);
  const Result<RunSummary> resumed = run(out, 2);
  ASSERT_TRUE(resumed.ok()) << resumed.error();
  EXPECT_EQ(report_of(out)["totals"]["statuses"],
            (json{{"translated", units.size() - 1}, {"failed", 1}}));
  EXPECT_EQ(report_of(out)["crate"]["compiles"], true);
}

}  // namespace
}  // namespace tarnwick::project
