// Opening a real project in the real page with the real core behind it and a scripted model on
// 127.0.0.1: every unit is listed, pending, with the estimate before anything is translated, and
// a file left out in the list is never sent.

#include "app/projects.h"
#include "page_fixture.h"
#include "project/scripted_model.h"
#include "settings/settings.h"
#include "support/files.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Here the core's real commands run against files in a temporary folder, so an expected row or
// figure depends on the C sources the test writes.
class ProjectOpenTest : public PageTest {
 protected:
  // Sorted by offsetTop, so the result follows the order on screen even where the elements stand
  // in another order in the document.
  json rows() {
    return eval("return [...document.querySelectorAll('#unit-rows .row')]"
                ".sort((a, b) => a.offsetTop - b.offsetTop)"
                ".map(r => r.getAttribute('aria-label'));");
  }
  bool rows_are(const json& expected) {
    return h_->wait_until([&] { return rows() == expected; }, std::chrono::seconds(10));
  }
  // Just the start is compared, because the token figures that follow in the plan are reckoned by
  // the core.
  bool plan_starts(const std::string& text) {
    return h_->wait_until([&] { return text_of("project-plan").starts_with(text); },
                          std::chrono::seconds(10));
  }
};

TEST_F(ProjectOpenTest, ListsEveryUnitWithTheEstimateAndSendsNothingOfAFileLeftOut) {
  testing::TempDir tmp;
  testing::ScopedEnv env;
  // Set before settings_file_path() is asked below, so that the settings written for this test go
  // under the temporary folder.
  env.set("XDG_CONFIG_HOME", (tmp / "config").string());
  const fs::path source = tmp / "proj", out = tmp / "proj-rust";
  testing::write_file(source / "a.c",
                      "int twice(int x) { return 2 * x; }\n"
                      "int quad(int x) { return twice(twice(x)); }\n");
  // inc is static, and its row carries the file's name, "b.c:inc", while bump, which is not, is
  // listed bare.
  testing::write_file(source / "b.c",
                      "static int inc(int x) { return x + 1; }\n"
                      "int bump(int x) { return inc(x); }\n");
  testing::ScriptedServer model(
      [](size_t, const testing::RecordedRequest& r) { return testing::project_answer(r, {}); });
  const fs::path settings_file = *settings::settings_file_path();
  testing::write_file(settings_file, json{{settings::LOCAL_URL_MEMBER,
                                           model.url("/v1/chat/completions")},
                                          {settings::BEHAVIOUR_CHECK_MEMBER, false}}
                                         .dump());
  // The project commands are the real ones; the two folder choices get scripted answers, as nobody
  // is there to pick a folder.
  core_->live = project_commands(AppHandle{});
  core_->answers["choose_project_folder"] = {true, source.string()};
  core_->answers["choose_project_output"] = {true, out.string()};
  load();
  // The mode is chosen before the folder is opened, so the first estimate is already one for local
  // mode, with its cost of $0.0000.
  click("#modes button[data-mode=local]");
  click("#open-project");
  ASSERT_TRUE(rows_are({"File a.c, 2 units", "twice, pending", "quad, pending",
                        "File b.c, 2 units", "b.c:inc, pending", "bump, pending"}));
  // The estimate is the core's, for every unit, before anything is sent.
  ASSERT_TRUE(plan_starts("Would send 4 of 4 units (4 functions in 2 files) — about "));
  EXPECT_TRUE(text_of("project-plan").ends_with(" out — $0.0000 — under a minute"))
      << text_of("project-plan");
  const json shown = eval("return window.TarnwickPage.project.plan();");
  // The same preview is asked of the core directly, with the folder, mode and empty leftOut the
  // page should have used, so equal figures show that the page passes the core's numbers on. The
  // check above zero keeps two empty estimates from passing as equal.
  auto prepared = prepare_call(core_->live, "preview_project",
                               {{"folder", source.string()}, {"mode", "local"}, {"leftOut", "[]"}});
  const json reckoned = std::get<PreparedCall>(prepared).run().value["estimate"];
  EXPECT_EQ(shown["tokensIn"], reckoned["tokensIn"]);
  EXPECT_EQ(shown["tokensOut"], reckoned["tokensOut"]);
  EXPECT_GT(reckoned["tokensIn"].get<int>(), 0);
  EXPECT_EQ(model.request_count(), 0u);
  EXPECT_FALSE(fs::exists(out));

  // Unticking b.c leaves both of its units out, and the estimate follows.
  eval("[...document.querySelectorAll('#unit-rows .row')]"
       ".find(r => r.getAttribute('aria-label').startsWith('File b.c'))"
       ".querySelector('.keep').click();");
  ASSERT_TRUE(rows_are({"File a.c, 2 units", "twice, pending", "quad, pending",
                        "File b.c, 2 units", "b.c:inc, left out", "bump, left out"}));
  ASSERT_TRUE(plan_starts("Would send 2 of 4 units (4 functions in 2 files), 2 left out — "));

  // An emptied budget field reaches the run as "0".
  set_input("project-budget", "");
  click("#project-translate");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("run_project") == 1; }));
  // A file left out whole is sent as one entry, its name, and not as the ids of its two units.
  EXPECT_EQ(core_->last("run_project")->args,
            json({{"source", source.string()}, {"out", out.string()}, {"mode", "local"},
                  {"leftOut", R"(["b.c"])"}, {"budget", "0"}}));
  // "inished" matches the word with a capital or a small f. The long limit is there because a real
  // run goes on behind the page.
  ASSERT_TRUE(h_->wait_until([this] { return text_of("status").find("inished") != std::string::npos; },
                             std::chrono::seconds(120)))
      << text_of("status");
  // A set, since a function may be asked for more than once. Comparing it whole proves both
  // halves: twice and quad were sent, inc and bump were not.
  std::set<std::string> asked;
  for (const testing::RecordedRequest& r : model.requests())
    for (const std::string& name : testing::functions_asked(r)) asked.insert(name);
  EXPECT_EQ(asked, (std::set<std::string>{"twice", "quad"}));
}

}  // namespace
}  // namespace tarnwick
