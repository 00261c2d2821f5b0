// The project view of the real page: opening a folder, the run's statuses and counts as the
// core's batches change them, Stop and Resume, filters and search, one unit's detail, recent
// projects, and the list drawing only the rows in sight.

#include "page_fixture.h"

namespace tarnwick {
namespace {

using nlohmann::json;

// Plain strings for the scripted answers and the expected arguments; no test here creates these
// folders.
const std::string SOURCE = "/home/u/proj";
const std::string OUT = "/home/u/proj-rust";

// The core is scripted by command name: an entry in answers replies to a call, and a call without
// one stays open until answer_held() replies. Runs are played by emitting project-run events, so a
// test decides exactly which statuses the page sees and when.
class ProjectViewTest : public PageTest {
 protected:
  // Opens the project at SOURCE through Open Folder; the core answers with `out` and `units`.
  void open_project(const std::string& out = "", const json& units = json::array()) {
    // Both answers are set before the click that needs them, and they replace what a test put
    // under these names earlier. outExists follows from `out`: an empty string gives false.
    core_->answers["choose_project_folder"] = {true, SOURCE};
    core_->answers["open_project"] = {true, {{"source", SOURCE}, {"name", "proj"}, {"out", out},
                                             {"outExists", !out.empty()}, {"units", units}}};
    click("#open-project");
    ASSERT_TRUE(wait_for("document.body.dataset.view === 'project'"));
  }
  // The batch is marked as coming from OUT, so it reaches a project opened or set up with that
  // output folder. A test that needs a batch from elsewhere emits the event itself.
  void run_batch(const json& events) {
    h_->emit("project-run", json({{"out", OUT}, {"events", events}}).dump());
  }
  // The round shows in a row's name while the unit is working: "working" with round 2 reads
  // "working, round 2", but "failed" with round 5 reads just "failed (stub)".
  static json unit(const std::string& name, const std::string& file, const std::string& status,
                   int round = 0) {
    return {{"kind", "unit"}, {"unit", name}, {"file", file}, {"status", status},
            {"round", round}, {"reason", ""}, {"tokensIn", 0}, {"tokensOut", 0}};
  }
  // The total is taken from the list, so the two can't disagree. This event brings the whole list
  // of units; later unit events change single rows of it.
  static json planned(const json& units) {
    return {{"kind", "planned"}, {"total", units.size()}, {"done", 0}, {"units", units}};
  }
  // The accessible names of the list's rows as drawn.
  json rows() {
    // Sorted by offsetTop, so rows come in screen order whatever their order in the document.
    return eval("return [...document.querySelectorAll('#unit-rows .row')]"
                ".sort((a, b) => a.offsetTop - b.offsetTop)"
                ".map(r => r.getAttribute('aria-label'));");
  }
  // Counts of zero are included, so an expected list must name all seven statuses.
  json counts() {
    return eval("return [...document.querySelectorAll('#project-counts .count')]"
                ".map(c => c.getAttribute('aria-label'));");
  }
  // Polls, as the page may draw a little after the event or click that changed it. The whole list
  // is compared, so an extra, missing or misplaced row fails too.
  bool rows_are(const json& expected) {
    return h_->wait_until([&] { return rows() == expected; }, std::chrono::seconds(5));
  }
};

TEST_F(ProjectViewTest, OpenFolderByButtonShortcutOrDropAndOneClickBack) {
  load();
  EXPECT_EQ(text_of("open-project"), "🗂 Open Folder…");
  EXPECT_TRUE(shown("single-view"));
  EXPECT_FALSE(shown("project-view"));
  // Opened with no `out`, which is what makes the page say "no output folder yet" below.
  open_project();
  EXPECT_EQ(core_->last("open_project")->args, json({{"folder", SOURCE}}));
  EXPECT_TRUE(shown("project-view"));
  EXPECT_FALSE(shown("single-view"));
  EXPECT_FALSE(shown("go"));
  EXPECT_TRUE(shown("gear"));  // the settings and the mode serve both views
  EXPECT_EQ(text_of("project-name"), "proj");
  EXPECT_EQ(text_of("project-out"), "no output folder yet");
  EXPECT_EQ(eval("return document.title;"), "proj — Tarnwick");

  click("#back-to-file");
  EXPECT_TRUE(shown("single-view"));
  EXPECT_FALSE(shown("project-view"));
  EXPECT_EQ(eval("return document.title;"), "Tarnwick");

  // Ctrl+Shift+O asks for a folder; Ctrl+O still opens a file.
  core_->answers.erase("choose_project_folder");
  // With the scripted answer erased, this call stays open until the test replies. The key is a
  // capital O, as Shift gives it, and the event bubbles so that listeners above the body hear it
  // too. The expected count is 2 because the button already asked once.
  eval("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'O', ctrlKey: true, "
       "shiftKey: true, bubbles: true}));");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("choose_project_folder") == 2; }));
  answer_held("choose_project_folder", {true, nullptr});  // cancelled: nothing changes
  // The checks after this say that nothing changed, so there is no new state to wait for; the
  // barrier comes first so that they don't run too early.
  barrier();
  EXPECT_TRUE(shown("single-view"));
  EXPECT_EQ(core_->count("choose_source_file"), 0u);

  // A dropped folder opens as a project.
  h_->emit("file-dropped", json({{"folder", SOURCE}}).dump());
  // The open_project answer set by the helper is still in place and serves the drop as well.
  ASSERT_TRUE(wait_for("document.body.dataset.view === 'project'"));
  EXPECT_EQ(core_->count("open_source_file"), 0u);
}

// Translate project: the output folder is asked for once and remembered; the run's batches
// change the rows, the counts and the progress; Stop asks the core, and Resume runs again on the
// same folders without asking.
TEST_F(ProjectViewTest, TranslateStatusesCountsStopAndResume) {
  load();
  // The project has no output folder yet, so Translate has to ask for one before it can run.
  open_project();
  core_->answers["choose_project_output"] = {true, OUT};
  core_->answers["set_project_output"] = {true, {{"out", OUT}, {"outExists", false},
                                                 {"units", json::array()}}};
  // One click leads through three calls: choose the folder, store it with set_project_output, then
  // run_project. The last has no scripted answer and so stays open, as a run in progress does,
  // while the batches below arrive.
  click("#project-translate");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("run_project") == 1; }));
  EXPECT_EQ(core_->last("choose_project_output")->args,
            json({{"folder", SOURCE}, {"name", "proj"}}));
  EXPECT_EQ(core_->last("set_project_output")->args, json({{"folder", SOURCE}, {"out", OUT}}));
  // No mode was clicked, no unit unticked and no budget typed, so these are the values a run gets
  // by default: hosted, an empty list and "0".
  EXPECT_EQ(core_->last("run_project")->args,
            json({{"source", SOURCE}, {"out", OUT}, {"mode", "hosted"}, {"leftOut", "[]"},
                  {"budget", "0"}}));
  EXPECT_EQ(text_of("project-out"), OUT);
  EXPECT_TRUE(shown("project-stop"));
  EXPECT_FALSE(shown("project-translate"));

  // The plan comes first in the batch, then a change to one of its units. Afterwards two of the
  // three are pending and checksum is working. The functions is_even and is_odd make up a single
  // unit and count once.
  run_batch({planned({{{"unit", "is_even+is_odd"}, {"file", "parse.c"}, {"status", "pending"}},
                      {{"unit", "checksum"}, {"file", "parse.c"}, {"status", "pending"}},
                      {{"unit", "scaled"}, {"file", "util.c"}, {"status", "pending"}}}),
             unit("checksum", "parse.c", "working", 2)});
  ASSERT_TRUE(rows_are({"File parse.c, 2 units", "is_even+is_odd, pending",
                        "checksum, working, round 2", "File util.c, 1 unit", "scaled, pending"}));
  EXPECT_EQ(counts(), json({"pending: 2", "working: 1", "compiled: 0", "failed (stub): 0",
                            "agrees: 0", "differs: 0", "not checked: 0"}));
  EXPECT_EQ(text_of("project-done"), "0 of 3 units finished");
  EXPECT_EQ(eval("return document.getElementById('project-bar').getAttribute('aria-valuemax');"),
            "3");

  // The events come in another order than the plan, and the rows must still keep the plan's order.
  // The core's "translated" is shown as "compiled" and its "failed" as "failed (stub)".
  run_batch({unit("checksum", "parse.c", "failed", 5), unit("scaled", "util.c", "translated", 1),
             unit("is_even+is_odd", "parse.c", "agrees", 1)});
  ASSERT_TRUE(rows_are({"File parse.c, 2 units", "is_even+is_odd, agrees",
                        "checksum, failed (stub)", "File util.c, 1 unit", "scaled, compiled"}));
  EXPECT_EQ(counts(), json({"pending: 0", "working: 0", "compiled: 1", "failed (stub): 1",
                            "agrees: 1", "differs: 0", "not checked: 0"}));
  // A failed unit counts as finished, just like a compiled or an agreeing one: 1 + 1 + 1 of 3.
  EXPECT_EQ(text_of("project-done"), "3 of 3 units finished");
  // The prefix takes any time from 0:00 to 0:09, so the test doesn't hang on the exact second.
  EXPECT_TRUE(wait_for(
      "document.getElementById('project-elapsed').textContent.startsWith('Elapsed 0:0')"));
  // A batch of another output folder's run is not this project's.
  h_->emit("project-run",
           json({{"out", "/elsewhere"}, {"events", {unit("x", "x.c", "failed")}}}).dump());
  // The stray batch must leave no trace, which can't be waited for, so the page is given time to
  // handle it first. The five rows are two files and three units; a sixth or seventh would come
  // from x.c.
  barrier();
  h_->pump(std::chrono::milliseconds(100));
  EXPECT_EQ(rows().size(), 5u);

  // Stop is a request and doesn't end the run by itself. The page learns of the end when
  // run_project is answered, and `stopped` in that summary is what brings up Resume.
  click("#project-stop");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("stop_project") == 1; }));
  json summary = {{"total", 3}, {"counts", {{"translated", 1}, {"failed", 1}, {"agrees", 1}}},
                  {"stopped", true}};
  answer_held("run_project", {true, summary});
  ASSERT_TRUE(wait_for("!document.getElementById('project-resume').hidden"));
  // Unlike the counts above the list, this sentence names just the statuses found in the summary.
  EXPECT_EQ(text_of("status"),
            "■ Stopped: 1 compiled, 1 failed (stub), 1 agrees. Resume goes on where it stopped.");
  EXPECT_FALSE(shown("project-stop"));

  click("#project-resume");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("run_project") == 2; }));
  EXPECT_EQ(core_->count("choose_project_output"), 1u);  // remembered
  EXPECT_EQ(core_->last("run_project")->args,
            json({{"source", SOURCE}, {"out", OUT}, {"mode", "hosted"}, {"leftOut", "[]"},
                  {"budget", "0"}}));
  // The same counts with `stopped` false make a finished run. The status is a warning here, with
  // one unit failed, and Resume goes away.
  summary["stopped"] = false;
  answer_held("run_project", {true, summary});
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status warn'"));
  EXPECT_EQ(text_of("status"),
            "Finished: 1 compiled, 1 failed (stub), 1 agrees. Failed units keep their stubs.");
  EXPECT_FALSE(shown("project-resume"));
}

// The list's ticks: a unit unticked (by its box or by x) leaves its functions out, its file's
// box leaves the whole file out and keeps its units' boxes from being ticked back one by one;
// the run is sent what is left out and the budget typed.
TEST_F(ProjectViewTest, UntickedFunctionsAndFilesAndTheBudgetGoWithTheRun) {
  // A unit carries the ids of its functions apart from its name. "is_even + is_odd" has two, and
  // it is these ids, not the name, that go into leftOut.
  core_->answers["project_units"] = {
      true,
      {{"source", SOURCE},
       {"files", {"a.c", "b.c"}},
       {"functions", {{{"id", "is_even"}, {"file", "a.c"}}, {{"id", "is_odd"}, {"file", "a.c"}},
                      {{"id", "scaled"}, {"file", "b.c"}}}},
       {"units", {{{"unit", "is_even + is_odd"}, {"file", "a.c"}, {"status", "pending"},
                   {"ids", {"is_even", "is_odd"}}},
                  {{"unit", "scaled"}, {"file", "b.c"}, {"status", "pending"},
                   {"ids", {"scaled"}}}}}}};
  // Just toSend and leftOut change with the argument: preview(1) gives 1 to send and 1 left out.
  // The other figures stay fixed, so the plan's text can be foretold.
  const auto preview = [](int to_send) {
    return json{{"source", SOURCE},
                {"units", {{{"unit", "scaled"}, {"tokensIn", 40}, {"tokensOut", 12}}}},
                {"estimate", {{"files", 2}, {"functions", 3}, {"units", 2}, {"toSend", to_send},
                              {"leftOut", 2 - to_send}, {"tokensIn", 1300}, {"tokensOut", 42},
                              {"cost", 0.25}, {"priced", true}, {"time", "about 2 min"}}}};
  };
  core_->answers["preview_project"] = {true, preview(2)};
  load();
  // Opened with an output folder, so Translate further down runs without asking for one.
  open_project(OUT);
  ASSERT_TRUE(rows_are({"File a.c, 1 unit", "is_even + is_odd, pending", "File b.c, 1 unit",
                        "scaled, pending"}));
  // The page formats the core's numbers: 1300 becomes "1,300" and 0.25 becomes "$0.2500". With
  // nothing left out, the plan doesn't mention it.
  EXPECT_EQ(text_of("project-plan"),
            "Would send 2 of 2 units (3 functions in 2 files) — about 1,300 tokens in, 42 out — "
            "$0.2500 — about 2 min");
  EXPECT_EQ(core_->last("project_units")->args, json({{"folder", SOURCE}}));
  EXPECT_EQ(core_->last("preview_project")->args,
            json({{"folder", SOURCE}, {"mode", "hosted"}, {"leftOut", "[]"}}));
  // Clicks the box of the first row whose name starts with the label. A file's row needs its "File
  // " in front, and the status after a unit's name can be left off. The row is looked up anew each
  // time, so a redrawn list does no harm.
  const auto tick = [&](const std::string& label) {
    eval("[...document.querySelectorAll('#unit-rows .row')].find(r => r.getAttribute("
         "'aria-label').startsWith(" + js(label) + ")).querySelector('.keep').click();");
  };
  // Replaced before the tick, because the tick makes the page ask for a new preview.
  core_->answers["preview_project"] = {true, preview(1)};
  tick("is_even + is_odd");
  ASSERT_TRUE(rows_are({"File a.c, 1 unit", "is_even + is_odd, left out", "File b.c, 1 unit",
                        "scaled, pending"}));
  // One unticked unit gives two entries, one for each of its functions. The value is a string
  // holding a JSON array, so spacing counts in the comparison.
  EXPECT_EQ(core_->last("preview_project")->args["leftOut"], R"(["is_even","is_odd"])");
  EXPECT_TRUE(wait_for("document.getElementById('project-plan').textContent.startsWith("
                       "'Would send 1 of 2 units (3 functions in 2 files), 1 left out')"));
  tick("is_even + is_odd");  // ticked back
  ASSERT_TRUE(rows_are({"File a.c, 1 unit", "is_even + is_odd, pending", "File b.c, 1 unit",
                        "scaled, pending"}));
  // The file's box takes its unit along: scaled reads "left out" though its own box wasn't
  // touched.
  tick("File b.c");
  ASSERT_TRUE(rows_are({"File a.c, 1 unit", "is_even + is_odd, pending", "File b.c, 1 unit",
                        "scaled, left out"}));
  tick("scaled");  // its file is out: the unit stays out
  // The key x works on the list's active row, which is is_even + is_odd here. The rows below check
  // two things at once: that this unit went out, and that the click on scaled before it didn't
  // bring that one back.
  eval("const l = document.getElementById('unit-list'); l.focus();"
       "l.dispatchEvent(new KeyboardEvent('keydown', {key: 'x', bubbles: true}));");
  ASSERT_TRUE(rows_are({"File a.c, 1 unit", "is_even + is_odd, left out", "File b.c, 1 unit",
                        "scaled, left out"}));

  set_input("project-budget", "2.5");
  click("#project-translate");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("run_project") == 1; }));
  // b.c stands for its whole file, so scaled isn't listed beside it, while the unit unticked on
  // its own appears as its two function ids. The budget goes as the text that was typed.
  EXPECT_EQ(core_->last("run_project")->args,
            json({{"source", SOURCE}, {"out", OUT}, {"mode", "hosted"},
                  {"leftOut", R"(["b.c","is_even","is_odd"])"}, {"budget", "2.5"}}));
  // Answers the open run, so that it doesn't outlast the test.
  answer_held("run_project", {true, {{"total", 2}, {"counts", json::object()}}});
}

TEST_F(ProjectViewTest, FiltersAndSearchNarrowTheList) {
  load();
  // The units come with the answer to open_project, so the list is filled without a run.
  open_project(OUT, {{{"unit", "parse_line"}, {"file", "a.c"}, {"status", "failed"}},
                     {{"unit", "parse_word"}, {"file", "a.c"}, {"status", "differs"}},
                     {{"unit", "emit"}, {"file", "b.c"}, {"status", "not_checked"}},
                     {{"unit", "flush"}, {"file", "b.c"}, {"status", "translated"}}});
  // An earlier run left units unfinished? No: every one is finished, so nothing to resume.
  EXPECT_FALSE(shown("project-resume"));
  // Filters use the core's status names, while the rows show the page's words. Both conditions
  // must hold: "failed" with "word" leaves nothing, as parse_word differs and parse_line doesn't
  // contain the word. The search ignores case, as "PARSE" shows. A file's row counts the units
  // that match, so a.c goes from 2 units to 1, and a file with no match has no row.
  struct Case {
    std::string filter, search;
    json rows;
  } cases[] = {
      {"all", "", {"File a.c, 2 units", "parse_line, failed (stub)", "parse_word, differs",
                   "File b.c, 2 units", "emit, not checked", "flush, compiled"}},
      {"failed", "", {"File a.c, 1 unit", "parse_line, failed (stub)"}},
      {"differs", "", {"File a.c, 1 unit", "parse_word, differs"}},
      {"not_checked", "", {"File b.c, 1 unit", "emit, not checked"}},
      {"all", "PARSE", {"File a.c, 2 units", "parse_line, failed (stub)", "parse_word, differs"}},
      {"failed", "word", json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + "/" + c.search);
    // Setting a value from script fires no event, so change and input are sent by hand. Both
    // fields are set for each case, so nothing carries over from the case before.
    eval("const f = document.getElementById('project-filter'); f.value = " + js(c.filter) +
         "; f.dispatchEvent(new Event('change'));"
         "const s = document.getElementById('project-search'); s.value = " + js(c.search) +
         "; s.dispatchEvent(new Event('input'));");
    EXPECT_TRUE(rows_are(c.rows)) << rows();
    // The message is tied to the list in both directions: there when no row matches, hidden as
    // soon as one does.
    EXPECT_EQ(shown("unit-list-empty"), c.rows.empty());
  }
  // Read after the last case, the one whose list is empty.
  EXPECT_EQ(text_of("unit-list-empty"), "No unit matches.");
}

TEST_F(ProjectViewTest, OneUnitShowsItsCBesideItsRustItsRoundsBehaviourAndCost) {
  load();
  // Files are listed in the order they first appear, here util.c before parse.c, and total_weight
  // joins scaled under util.c although it comes last. The row numbers used below rest on this.
  open_project(OUT, {{{"unit", "scaled"}, {"file", "util.c"}, {"status", "translated"}},
                     {{"unit", "checksum"}, {"file", "parse.c"}, {"status", "failed"}},
                     {{"unit", "total_weight"}, {"file", "util.c"}, {"status", "pending"}}});
  // A unit left pending by an earlier run: Resume goes on with it.
  EXPECT_TRUE(shown("project-resume"));
  // Two failed rounds and an empty behaviour: the rounds become buttons to look back at, and the
  // empty string is shown as "not checked yet".
  core_->answers["project_unit"] = {
      true,
      {{"unit", "checksum"}, {"file", "parse.c"}, {"status", "failed"},
       {"reason", "did not compile in 2 checks: 1 error, E0425"},
       {"behaviour", ""}, {"c", "int checksum(const unsigned char *data, size_t len) { ... }"},
       {"rust", "pub fn checksum(data: &[u8]) -> i32 { unimplemented!() }"},
       {"rounds", {{{"draft", "pub fn checksum() { no_such_value }"},
                    {"errors", "error[E0425]: cannot find value `no_such_value`"},
                    {"passed", false}},
                   {{"draft", "pub fn checksum() { still_not }"}, {"errors", "error[E0425]"},
                    {"passed", false}}}},
       {"tokensIn", 2000}, {"tokensOut", 400}, {"cost", 0.012}}};
  // By keyboard: into the list (its first unit), down, to the end (the failed unit), Enter.
  // The rows: File util.c, scaled, total_weight, File parse.c, checksum.
  eval("document.getElementById('unit-list').focus();");
  // File rows are numbered too, from 0: unit-row-0 is File util.c, so the first unit is unit-row-1
  // and checksum, the fifth row, is unit-row-4.
  ASSERT_TRUE(wait_for("document.getElementById('unit-list').getAttribute("
                       "'aria-activedescendant') === 'unit-row-1'"));
  eval("document.getElementById('unit-list').dispatchEvent(new KeyboardEvent('keydown', "
       "{key: 'ArrowDown', bubbles: true}));");
  eval("document.getElementById('unit-list').dispatchEvent(new KeyboardEvent('keydown', "
       "{key: 'End', bubbles: true}));");
  ASSERT_TRUE(wait_for("document.getElementById('unit-list').getAttribute("
                       "'aria-activedescendant') === 'unit-row-4'"));
  eval("document.getElementById('unit-list').dispatchEvent(new KeyboardEvent('keydown', "
       "{key: 'Enter', bubbles: true}));");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("project_unit") == 1; }));
  // A unit's detail is asked for by output folder and unit name; the source folder isn't sent.
  EXPECT_EQ(core_->last("project_unit")->args,
            json({{"out", OUT}, {"unit", "checksum"}, {"mode", "hosted"}}));
  // The C text shows that the answer has been drawn; the rest of the panel is then read without
  // further waiting.
  ASSERT_TRUE(wait_for("document.getElementById('unit-c').textContent.startsWith('int checksum')"));
  EXPECT_EQ(text_of("unit-title"), "checksum — parse.c");
  EXPECT_EQ(text_of("unit-rust"), "pub fn checksum(data: &[u8]) -> i32 { unimplemented!() }");
  // The row's status word and the core's reason are joined into one line.
  EXPECT_EQ(text_of("unit-status"),
            "Status: failed (stub) — did not compile in 2 checks: 1 error, E0425");
  EXPECT_EQ(text_of("unit-behaviour"), "Behaviour: not checked yet");
  // The cost has four decimals, so 0.012 reads $0.0120. Token counts have no thousands comma here,
  // unlike in the plan.
  EXPECT_EQ(text_of("unit-tokens"), "Tokens: 2000 in, 400 out — $0.0120");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#unit-rounds button')]"
                 ".map(b => b.getAttribute('aria-label'));"),
            json({"Round 1", "Round 2", "Final result"}));
  // The selector fits all three buttons; the first is Round 1. Its draft and the errors of its
  // check then take the place of the final Rust.
  click("#unit-rounds button");
  EXPECT_EQ(text_of("unit-rust"),
            "Round 1 of 2 — the draft that was checked:\n\npub fn checksum() { no_such_value }"
            "\n\n— cargo check said:\n\nerror[E0425]: cannot find value `no_such_value`");
  // Looking at a round doesn't lose the row: the unit chosen by Enter is still marked as selected.
  EXPECT_EQ(eval("return document.querySelector('#unit-rows .row.chosen')"
                 ".getAttribute('aria-selected');"), "true");
}

TEST_F(ProjectViewTest, RecentProjectsReopenAndAGoneFolderIsShownAsSuch) {
  // Set before load(), as the recent list appears without any click. The entry whose `exists` is
  // false stays in the list, but its button is disabled and its name says why.
  core_->answers["recent_projects"] = {
      true, {{{"source", SOURCE}, {"name", "proj"}, {"out", OUT}, {"exists", true}},
             {{"source", "/home/u/old"}, {"name", "old"}, {"out", ""}, {"exists", false}}}};
  load();
  ASSERT_TRUE(wait_for("!document.getElementById('recent').hidden"));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#recent-list button')]"
                 ".map(b => [b.textContent, b.disabled]);"),
            json::array({json::array({"proj", false}), json::array({"old (folder gone)", true})}));
  // The list gives just the folder to open; the name and the output folder shown come from this
  // answer.
  core_->answers["open_project"] = {true, {{"source", SOURCE}, {"name", "proj"}, {"out", OUT},
                                           {"outExists", true}, {"units", json::array()}}};
  click("#recent-list button");
  ASSERT_TRUE(wait_for("document.body.dataset.view === 'project'"));
  EXPECT_EQ(core_->last("open_project")->args, json({{"folder", SOURCE}}));
  EXPECT_EQ(text_of("project-out"), OUT);
  EXPECT_EQ(eval("return document.getElementById('project-open-out').disabled;"), false);
  // Both buttons are clicked before waiting, and the wait is for the second one's call, so the
  // first has been asked by then.
  click("#project-open-out");
  click("#project-open-report");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("open_project_report") == 1; }));
  EXPECT_EQ(core_->last("show_folder")->args, json({{"folder", OUT}}));
  EXPECT_EQ(core_->last("open_project_report")->args, json({{"out", OUT}}));

  // A folder gone since the list was drawn: said, and the view stays as it was.
  core_->answers["open_project"] = {false, "Couldn't open proj: the folder is gone."};
  // Back to the single file first, so that a failed opening can be seen to leave that view in
  // place. The false in the answer marks failure, and its text is shown as the status word for
  // word.
  click("#back-to-file");
  click("#recent-list button");
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status err'"));
  EXPECT_EQ(text_of("status"), "Couldn't open proj: the folder is gone.");
  EXPECT_TRUE(shown("single-view"));

  // An output folder whose records are refused: the project opens all the same, saying why.
  const std::string problem = OUT +
                              "/.tarnwick/units is a symbolic link; Tarnwick reads and "
                              "writes only plain files and folders in /home/u/proj-rust.";
  json opened = {{"source", SOURCE},
                 {"name", "proj"},
                 {"out", OUT},
                 {"outExists", true},
                 {"units", json::array()}};
  // The call itself succeeds, so the project view opens; outProblem is an extra member that
  // becomes the error status.
  opened["outProblem"] = problem;
  core_->answers["open_project"] = {true, opened};
  click("#recent-list button");
  ASSERT_TRUE(wait_for("document.body.dataset.view === 'project'"));
  // The failed opening before this also left the class "status err", so it is the text that shows
  // the new message has arrived.
  EXPECT_EQ(text_of("status"), problem);
  EXPECT_EQ(eval("return document.getElementById('status').className;"), "status err");
}

// Ten thousand units: only the rows in sight are elements, scrolling draws the rows it reaches,
// and End reaches the last unit.
TEST_F(ProjectViewTest, ALargeProjectDrawsOnlyTheRowsInSight) {
  load();
  open_project(OUT);
  core_->answers["run_project"] = {true, {{"total", 0}, {"counts", json::object()}}};
  // The units are made inside the page and handed straight to applyBatch(), and drawNow() draws at
  // once, so the checks below need no waiting. With 100 units to a file, fn_9999 falls in f99.c.
  eval("const units = [];"
       "for (let i = 0; i < 10000; i++)"
       "  units.push({unit: 'fn_' + i, file: 'f' + Math.floor(i / 100) + '.c', status: 'pending'});"
       "TarnwickPage.project.applyBatch({out: " + js(OUT) + ", events: [{kind: 'planned', "
       "total: 10000, done: 0, units}]});"
       "TarnwickPage.project.drawNow();");
  // These are the rows the page keeps, not the elements drawn: 10000 units and 100 file rows.
  EXPECT_EQ(eval("return TarnwickPage.project.rows().length;"), 10100);
  // An upper limit and not an exact number, because how many rows are in sight depends on the
  // height of the list.
  EXPECT_LT(eval("return document.querySelectorAll('#unit-rows .row').length;").get<int>(), 80);
  EXPECT_EQ(counts()[0], "pending: 10000");
  // The browser holds scrollTop to the largest value it can have, so scrollHeight means the very
  // end. Its own scroll event would come later; the one sent here lets the list draw before the
  // next line reads it.
  eval("const l = document.getElementById('unit-list'); l.scrollTop = l.scrollHeight;"
       "l.dispatchEvent(new Event('scroll'));");
  EXPECT_EQ(rows().back(), "fn_9999, pending");
  EXPECT_LT(eval("return document.querySelectorAll('#unit-rows .row').length;").get<int>(), 80);
  // Scrolled back to the top first, so that the last row is out of sight and End has to bring it
  // in. The active row's id must name an element that exists, or the lookup below finds nothing.
  eval("const l = document.getElementById('unit-list'); l.scrollTop = 0; l.focus();"
       "l.dispatchEvent(new KeyboardEvent('keydown', {key: 'End', bubbles: true}));");
  EXPECT_EQ(eval("const l = document.getElementById('unit-list');"
                 "return document.getElementById(l.getAttribute('aria-activedescendant'))"
                 ".getAttribute('aria-label');"),
            "fn_9999, pending");
}

}  // namespace
}  // namespace tarnwick
