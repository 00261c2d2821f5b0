// The real page in the real web view, reaching a scripted core through the real bridge.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/webview_harness.h"

#include "page_fixture.h"

namespace tarnwick {
namespace {

using nlohmann::json;

TEST_F(PageTest, UpdateCheckIsTheFirstCallThenTheKeyLookup) {
  load();
  ASSERT_GE(core_->calls.size(), 2u);
  EXPECT_EQ(core_->calls[0].name, "update_check");
  EXPECT_EQ(core_->calls[1].name, "has_key");
  EXPECT_EQ(core_->count("translate"), 0u);
  EXPECT_EQ(text_of("gear"), "⚙ Key");
  EXPECT_EQ(eval("return document.title;"), "Tarnwick");
}

TEST_F(PageTest, WhiteSpaceOnlyInputIsRefusedWithoutACall) {
  load();
  set_input("c-input", " \n\t\u00a0\u3000\n ");
  click("#go");
  barrier();
  EXPECT_EQ(core_->count("translate"), 0u);
  EXPECT_EQ(text_of("status"), "Paste some C first.");
  EXPECT_EQ(class_of("status"), "status err");
  EXPECT_EQ(eval("return document.getElementById('go').disabled;"), false);
}

// One translation from start to end in each mode: what is sent, what shows while it runs, that
// the shortcut does nothing meanwhile, and what shows after.
TEST_F(PageTest, TranslationSendsTrimmedSourceAndShowsWorkingStatusPerMode) {
  struct Case {
    std::string mode_button;
    std::string mode;
    std::string mode_status;
    std::string working;
  };
  const std::vector<Case> cases = {
      {"local", "local", "🔒 Local mode — private, keyless. Needs LM Studio running.",
       "Translating & compiling locally (private)… the loop is working."},
      {"hosted", "hosted", "☁ Hosted mode — max quality (uses your key).",
       "Translating & compiling via hosted… the loop is working."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    core_->reset();
    load();
    click("#modes button[data-mode=" + c.mode_button + "]");
    EXPECT_EQ(text_of("status"), c.mode_status);
    EXPECT_EQ(class_of("status"), "status");
    EXPECT_EQ(eval("return [...document.querySelectorAll('#modes button.on')]"
                   ".map(b => b.dataset.mode);"),
              json::array({c.mode}));

    eval("document.getElementById('rs-output').textContent = 'old answer';");
    set_input("c-input", "\n\n  \u0085int add(int a, int b) { return a + b; }\n\n\t\u3000\n");
    click("#go");
    ASSERT_TRUE(h_->wait_until([] { return core_->count("translate") == 1; }));
    EXPECT_EQ(core_->last("translate")->args,
              json({{"cSource", "int add(int a, int b) { return a + b; }"},
                    {"mode", c.mode},
                    {"sourceLang", "C/C++"}}));
    EXPECT_EQ(eval("return document.getElementById('go').disabled;"), true);
    EXPECT_EQ(text_of("rs-output"), "");
    EXPECT_EQ(text_of("status"), c.working);
    EXPECT_EQ(class_of("status"), "status working");
    EXPECT_EQ(eval("return document.querySelectorAll('#status > .spin:first-child').length;"), 1);

    // Neither the shortcut nor the button starts a second one.
    press("#c-input", ", ctrlKey: true");
    press("#c-input", ", metaKey: true");
    click("#go");
    barrier();
    EXPECT_EQ(core_->count("translate"), 1u);

    answer_held("translate", {true, "pub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n"});
    ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
    EXPECT_EQ(text_of("rs-output"), "pub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n");
    EXPECT_EQ(text_of("status"), "✦ Compiles cleanly.");
    EXPECT_EQ(class_of("status"), "status ok");
  }
}

TEST_F(PageTest, ShortcutStartsATranslationOnlyWithCtrlOrMeta) {
  load();
  set_input("c-input", "int x;");
  press("#c-input", "");
  press("#c-input", ", shiftKey: true");
  barrier();
  EXPECT_EQ(core_->count("translate"), 0u);

  core_->answers["translate"] = {true, "pub static X: i32 = 0;"};
  press("#c-input", ", ctrlKey: true");
  ASSERT_TRUE(wait_for("document.getElementById('status').textContent === '✦ Compiles cleanly.'"));
  press("#c-input", ", metaKey: true");
  barrier();
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_EQ(core_->count("translate"), 2u);
}

TEST_F(PageTest, OutcomesShowAsPlainTextOrIndentedJson) {
  struct Case {
    const char* what;
    bool ok;
    json value;
    std::string output;
    std::string status;
    std::string status_class;
  };
  const std::vector<Case> cases = {
      {"result", true, "// <b>not bold</b>\nfn f() {}", "// <b>not bold</b>\nfn f() {}",
       "✦ Compiles cleanly.", "status ok"},
      {"error text", false, "No API key. <img src=x onerror=\"window.__ran=1\"> & more",
       "No API key. <img src=x onerror=\"window.__ran=1\"> & more",
       "Could not complete — see the panel.", "status err"},
      {"error value", false, json({{"code", 7}, {"why", {"a", "b"}}}),
       "{\n  \"code\": 7,\n  \"why\": [\n    \"a\",\n    \"b\"\n  ]\n}",
       "Could not complete — see the panel.", "status err"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core_->reset();
    core_->answers["translate"] = {c.ok, c.value};
    load();
    set_input("c-input", "int f(void);");
    click("#go");
    ASSERT_TRUE(
        wait_for("document.getElementById('status').className !== 'status working' && "
                 "!document.getElementById('go').disabled"));
    EXPECT_EQ(text_of("rs-output"), c.output);
    EXPECT_EQ(text_of("status"), c.status);
    EXPECT_EQ(class_of("status"), c.status_class);
    EXPECT_EQ(eval("return document.getElementById('rs-output').children.length;"), 0);
    EXPECT_EQ(eval("return document.querySelectorAll('img').length;"), 0);
    EXPECT_EQ(eval("return window.__ran === undefined;"), true);
  }
}

TEST_F(PageTest, LanguageChoiceRelabelsTheInputAndIsSent) {
  load();
  EXPECT_EQ(text_of("src-label"), "Legacy C / C++");
  EXPECT_EQ(
      eval("return [...document.getElementById('lang').options]"
           ".map(o => [o.value, o.text]);"),
      json::parse(R"([["C/C++","C / C++"],["COBOL","COBOL"],["Go","Go"],["Python","Python"]])"));
  eval(
      "const l = document.getElementById('lang'); l.value = 'Go';"
      "l.dispatchEvent(new Event('change', {bubbles: true}));");
  EXPECT_EQ(text_of("src-label"), "Legacy Go");
  EXPECT_EQ(eval("return document.getElementById('c-input').placeholder;"),
            "Paste your C or C++ here…");

  core_->answers["translate"] = {true, "package main"};
  set_input("c-input", "package main\nfunc main() {}");
  click("#go");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("translate") == 1; }));
  EXPECT_EQ(core_->last("translate")->args["sourceLang"], "Go");
  EXPECT_EQ(core_->last("translate")->args["mode"], "hosted");
}

TEST_F(PageTest, KeyBoxSavesTrimmedKeyAndRefreshesTheBadgeAndThePlace) {
  core_->answers["key_place"] = {
      true, {{"place", "file"}, {"text", "A key you save is kept in a file only you can read: "
                                         "/home/ann/.config/tarnwick/anthropic.key"}}};
  load();
  EXPECT_FALSE(shown("keybox"));
  EXPECT_EQ(core_->count("key_place"), 0u);  // asked when the panel opens
  click("#gear");
  EXPECT_TRUE(shown("keybox"));
  EXPECT_EQ(eval("return document.activeElement.id;"), "keyinput");
  EXPECT_EQ(eval("return document.getElementById('keyinput').type;"), "password");
  ASSERT_TRUE(wait_for("!document.getElementById('key-place').hidden"));
  EXPECT_EQ(text_of("key-place"), "A key you save is kept in a file only you can read: "
                                  "/home/ann/.config/tarnwick/anthropic.key");

  // A blank key, and Enter in the box, send nothing.
  set_input("keyinput", "    ");
  click("#keysave");
  set_input("keyinput", "sk-ant-typed");
  press("#keyinput", "");
  barrier();
  EXPECT_EQ(core_->count("save_key"), 0u);
  EXPECT_EQ(text_of("status"), "Paste your key first.");
  EXPECT_EQ(class_of("status"), "status err");

  core_->answers.erase("save_key");  // held: the keyring is slow to answer
  core_->answers["has_key"] = {true, true};
  core_->answers["key_place"] = {
      true, {{"place", "keyring"}, {"text", "Your key is kept in your keyring."}}};
  set_input("keyinput", "  sk-ant-api03-secret \n");
  click("#keysave");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("save_key") == 1; }));
  EXPECT_EQ(text_of("status"), "Saving your key…");
  click("#keysave");  // a second click while the first save waits sends nothing
  barrier();
  EXPECT_EQ(core_->count("save_key"), 1u);
  answer_held("save_key", {true, nullptr});
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status ok'"));
  EXPECT_EQ(text_of("status"), "✦ Key saved — Hosted mode is ready.");
  EXPECT_EQ(core_->last("save_key")->args, json({{"key", "sk-ant-api03-secret"}}));
  EXPECT_EQ(core_->count("has_key"), 2u);
  ASSERT_TRUE(h_->wait_until([] { return core_->count("key_place") == 2; }));
  barrier();
  EXPECT_EQ(text_of("key-place"), "Your key is kept in your keyring.");
  EXPECT_EQ(text_of("gear"), "⚙ Key ✓");
  EXPECT_EQ(class_of("gear"), "gear saved");
  EXPECT_EQ(eval("return getComputedStyle(document.getElementById('gear')).color;"),
            "rgb(48, 209, 88)");
  EXPECT_EQ(eval("return document.getElementById('keyinput').value;"), "");
  EXPECT_FALSE(shown("keybox"));
}

TEST_F(PageTest, KeyBoxRejectionKeepsTheKeyAndShowsTheErrorAsText) {
  struct Case {
    const char* what;
    json error;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"text", "Couldn't save key: <i>Permission denied</i>",
       "Couldn't save key: <i>Permission denied</i>"},
      {"not a text", json({{"errno", 13}}), "Could not save key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core_->reset();
    core_->answers["has_key"] = {true, true};
    core_->answers["save_key"] = {false, c.error};
    load();
    EXPECT_EQ(class_of("gear"), "gear saved");
    click("#gear");
    set_input("keyinput", "sk-ant-kept");
    click("#keysave");
    ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status err'"));
    EXPECT_EQ(text_of("status"), c.shown);
    EXPECT_EQ(eval("return document.querySelectorAll('#status *').length;"), 0);
    EXPECT_EQ(eval("return document.getElementById('keyinput').value;"), "sk-ant-kept");
    EXPECT_TRUE(shown("keybox"));
    EXPECT_EQ(core_->count("has_key"), 1u);
    click("#gear");
    EXPECT_FALSE(shown("keybox"));
  }
}

TEST_F(PageTest, CopyWritesTheOutputToTheClipboard) {
  load();
  // Something known on the clipboard first, so an empty copy shows as no change.
  eval("await navigator.clipboard.writeText('before');");
  click("#copy");
  EXPECT_EQ(eval("return await navigator.clipboard.readText();"), "before");
  EXPECT_EQ(text_of("copy"), "COPY");

  eval("document.getElementById('rs-output').textContent = 'pub fn one() -> u8 {\\n    1\\n}';");
  click("#copy");
  ASSERT_TRUE(wait_for("document.getElementById('copy').textContent === 'COPIED'"));
  EXPECT_EQ(eval("return await navigator.clipboard.readText();"), "pub fn one() -> u8 {\n    1\n}");
  ASSERT_TRUE(wait_for("document.getElementById('copy').textContent === 'COPY'"));
}

TEST_F(PageTest, MarkTogglesTheAboutLine) {
  load();
  EXPECT_EQ(eval("return document.getElementById('mark').title;"), "△ 28 △");
  EXPECT_FALSE(shown("about"));
  click("#mark");
  EXPECT_TRUE(shown("about"));
  EXPECT_EQ(text_of("about"), "Built by Tarnwick — the Tarnwick project");
  click("#mark");
  EXPECT_FALSE(shown("about"));
}

// The banner is the body's first element and has no id.
constexpr const char* BANNER = "document.body.firstElementChild";

TEST_F(PageTest, UpdateOfferShowsTheBannerAndOpensThePage) {
  core_->answers["update_check"] = {true,
                                    R"({"available":true,"version":"0.2.0","current":"0.1.1",)"
                                    R"("page":"https://example.invalid/tarnwick/releases/0.2.0"})"};
  core_->answers["open_update_page"] = {true, true};
  load();
  ASSERT_TRUE(wait_for(std::string("getComputedStyle(") + BANNER + ").display === 'block'"));
  EXPECT_EQ(eval(std::string("return ") + BANNER + ".textContent;"),
            "⬆ New version 0.2.0 is available (you have 0.1.1) — click to download");
  EXPECT_EQ(
      eval(std::string("return [") + BANNER + ".getAttribute('role'), " + BANNER + ".tabIndex];"),
      json::array({"button", 0}));

  // The banner holds the focus; Enter goes to it. (The window itself may not be focused
  // while other windows share the display, so :focus cannot be relied on.)
  eval(std::string(BANNER) + ".focus();");
  EXPECT_EQ(eval(std::string("return document.activeElement === ") + BANNER + ";"), true);
  eval("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', "
       "{key: 'Enter', bubbles: true, cancelable: true}));");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("open_update_page") == 1; }));
  EXPECT_EQ(core_->last("open_update_page")->args,
            json({{"page", "https://example.invalid/tarnwick/releases/0.2.0"}}));
  eval(std::string(BANNER) + ".click();");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("open_update_page") == 2; }));
  EXPECT_EQ(eval(std::string("return getComputedStyle(") + BANNER + ").display;"), "block");
}

TEST_F(PageTest, NoBannerWithoutAnOffer) {
  const std::vector<std::pair<const char*, Outcome>> cases = {
      {"not available", {true, R"({"available":false})"}},
      {"unparsable", {true, "<html>502 Bad Gateway</html>"}},
      {"rejected", {false, "offline"}},
  };
  for (const auto& [what, outcome] : cases) {
    SCOPED_TRACE(what);
    core_->reset();
    core_->answers["update_check"] = outcome;
    load();
    barrier();
    EXPECT_EQ(eval(std::string("return getComputedStyle(") + BANNER + ").display;"), "none");
    EXPECT_EQ(eval(std::string("return ") + BANNER + ".textContent;"), "");
    EXPECT_EQ(text_of("status"), "");
  }
}

TEST_F(PageTest, UpdateVersionsAreShownAsText) {
  core_->answers["update_check"] = {true,
                                    json({{"available", true},
                                          {"version", "<img src=x onerror=\"window.__ran=1\">"},
                                          {"current", "0.1.1"},
                                          {"page", "https://example.invalid/"}})
                                        .dump()};
  load();
  ASSERT_TRUE(wait_for(std::string("getComputedStyle(") + BANNER + ").display === 'block'"));
  EXPECT_EQ(eval(std::string("return ") + BANNER + ".textContent;"),
            "⬆ New version <img src=x onerror=\"window.__ran=1\"> is available (you have 0.1.1) "
            "— click to download");
  EXPECT_EQ(eval("return document.querySelectorAll('img').length;"), 0);
}

class SteerTest : public PageTest {
 protected:
  // A translation the core holds; progress arrives as events.
  void start_translation() {
    load();
    set_input("c-input", "int f(void);");
    click("#go");
    ASSERT_TRUE(h_->wait_until([] { return core_->count("translate") == 1; }));
  }
  void progress(const json& payload) {
    h_->emit("translate-progress", payload.dump());
  }
  bool status_starts(const std::string& text) {
    return wait_for("document.getElementById('status').textContent.startsWith(" + js(text) + ")");
  }
};

TEST_F(SteerTest, ProgressShowsEachStepWithTheTimeTickingAndStopEndsIt) {
  start_translation();
  EXPECT_TRUE(shown("stop"));
  EXPECT_EQ(text_of("status"), "Translating & compiling via hosted… the loop is working.");

  progress({{"step", "asking"}, {"round", 0}, {"rounds", 5}});
  ASSERT_TRUE(status_starts("Translating & compiling via hosted… the loop is working. 0:0"));
  EXPECT_EQ(class_of("status"), "status working");
  progress({{"step", "checking"}, {"round", 1}, {"rounds", 5}});
  ASSERT_TRUE(status_starts("Round 1 of 5 — cargo check… 0:0"));
  const std::string draft = "pub fn f() -> i32 { \"<img src=x onerror=alert(1)>\" }";
  const std::string output = "error[E0308]: mismatched types\n --> src/lib.rs:1:21\n";
  progress({{"step", "checked"}, {"round", 1}, {"rounds", 5}, {"passed", false}, {"errors", 3},
            {"first", "E0308 <b>mismatched</b> types"}, {"draft", draft}, {"output", output}});
  ASSERT_TRUE(status_starts("Round 1 of 5 — cargo check found 3 errors (E0308 <b>mismatched</b> "
                            "types); asking for a fix… 0:0"));
  // The clock keeps going between events.
  const std::string before = text_of("status");
  ASSERT_TRUE(wait_for("document.getElementById('status').textContent !== " + js(before)));
  EXPECT_TRUE(text_of("status").starts_with("Round 1 of 5 — cargo check found 3 errors"));

  click("#stop");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("stop_translation") == 1; }));
  ASSERT_TRUE(status_starts("Stopping… 0:0"));
  const std::string stopped = "Stopped after round 1 of 5, while asking for a fix. Here's the "
                              "last draft:\n\n// Generated by Tarnwick\n\n" + draft + "\n";
  answer_held("translate", {false, json{{"stopped", true}, {"text", stopped}}});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_EQ(text_of("status"), "■ Stopped.");
  EXPECT_EQ(class_of("status"), "status");
  EXPECT_EQ(text_of("rs-output"), stopped);
  EXPECT_FALSE(shown("stop"));
  EXPECT_EQ(eval("return document.querySelectorAll('img, #status b, #rs-output *').length;"), 0);

  // Every round stays to be looked at, then the final text again.
  EXPECT_TRUE(shown("rounds"));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#rounds button')].map(b => b.textContent);"),
            json::array({"1", "Final"}));
  click("#rounds button:first-child");
  EXPECT_EQ(text_of("rs-output"), "Round 1 of 5 — the draft that was checked:\n\n" + draft +
                                      "\n\n— cargo check said:\n\n" + output);
  click("#rounds button:last-child");
  EXPECT_EQ(text_of("rs-output"), stopped);
}

TEST_F(SteerTest, EscapeStopsOnlyARunningTranslation) {
  load();
  eval("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));");
  barrier();
  EXPECT_EQ(core_->count("stop_translation"), 0u);
  EXPECT_FALSE(shown("stop"));

  set_input("c-input", "int f(void);");
  click("#go");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("translate") == 1; }));
  eval("document.getElementById('c-input').dispatchEvent("
       "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("stop_translation") == 1; }));
  answer_held("translate", {false, json{{"stopped", true}, {"text", "Stopped before the first "
                                                                    "draft arrived — nothing was "
                                                                    "produced."}}});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_EQ(text_of("rs-output"), "Stopped before the first draft arrived — nothing was produced.");
  EXPECT_FALSE(shown("rounds"));  // no round was checked
}

TEST_F(SteerTest, AFinishedTranslationKeepsEveryRoundAndStartsAfreshNextTime) {
  start_translation();
  for (int round = 1; round <= 2; ++round)
    progress({{"step", "checked"}, {"round", round}, {"rounds", 5}, {"passed", round == 2},
              {"errors", round == 2 ? 0 : 1}, {"first", ""},
              {"draft", "draft " + std::to_string(round)}, {"output", round == 2 ? "" : "error: x\n"}});
  ASSERT_TRUE(status_starts("Round 2 of 5 — cargo check passed."));
  answer_held("translate", {true, "// Generated by Tarnwick\n\ndraft 2\n"});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_EQ(text_of("status"), "✦ Compiles cleanly.");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#rounds button')]"
                 ".map(b => [b.textContent, b.className]);"),
            json::parse(R"([["1","failed"],["2",""],["Final","on"]])"));
  click("#rounds button:nth-child(2)");
  EXPECT_EQ(text_of("rs-output"), "Round 2 of 5 — the draft that was checked:\n\ndraft 2\n\n— cargo check passed.");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#rounds button')].map(b => b.className);"),
            json::parse(R"(["failed","on",""])"));

  // The next translation clears the rounds until it has its own.
  set_input("c-input", "int g(void);");
  click("#go");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("translate") == 2; }));
  EXPECT_FALSE(shown("rounds"));
  answer_held("translate", {false, "Local model error 500: "});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_EQ(class_of("status"), "status err");
  EXPECT_FALSE(shown("rounds"));
}

TEST_F(SteerTest, TheBehaviourReportShowsUnderTheOutputAndItsFixRunsTheLoopAgain) {
  core_->answers.erase("check_behaviour");
  start_translation();
  answer_held("translate", {true, "// Generated by Tarnwick\n\npub fn f() {}\n"});
  ASSERT_TRUE(h_->wait_until([] { return core_->count("check_behaviour") == 1; }));
  EXPECT_EQ(core_->last("check_behaviour")->args,
            json({{"cSource", "int f(void);"}, {"sourceLang", "C/C++"},
                  {"rust", "// Generated by Tarnwick\n\npub fn f() {}\n"}, {"path", ""}}));
  EXPECT_TRUE(shown("stop"));  // the check can be stopped like the translation
  progress({{"step", "behaviour"}, {"phase", "building"}});
  ASSERT_TRUE(status_starts("Behaviour check — building both programs… 0:0"));

  const std::string first = "f(4294967295, 1): C 0, Rust panicked: <b>attempt</b> to add";
  answer_held("check_behaviour",
              {true, json{{"summary", "Behaviour: 0 of 1 functions agree on 1,000 inputs; 1 differs"},
                          {"lines", json::array({{{"status", "differs"}, {"text", first}},
                                                 {{"status", "not_checked"}, {"text", "g: not checked"}}})},
                          {"safety", json::array({"Safety: no unsafe code.", "clippy: no warnings."})},
                          {"differences", first + "\n"},
                          {"stopped", false}}});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_TRUE(shown("report"));
  EXPECT_EQ(text_of("report-summary"), "Behaviour: 0 of 1 functions agree on 1,000 inputs; 1 differs");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#report-lines li')].map(l => [l.className, l.textContent]);"),
            json::parse(R"([["differs", "f(4294967295, 1): C 0, Rust panicked: <b>attempt</b> to add"],
                            ["", "g: not checked"]])"));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#report-safety li')].map(l => l.textContent);"),
            json::array({"Safety: no unsafe code.", "clippy: no warnings."}));
  EXPECT_EQ(eval("return document.querySelectorAll('#report b').length;"), 0);
  EXPECT_EQ(text_of("status"), "Compiles, but behaves differently — see the report.");
  EXPECT_EQ(class_of("status"), "status err");
  EXPECT_TRUE(shown("fix"));

  click("#fix");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("fix_behaviour") == 1; }));
  EXPECT_EQ(core_->last("fix_behaviour")->args,
            json({{"cSource", "int f(void);"}, {"sourceLang", "C/C++"}, {"mode", "hosted"},
                  {"rust", "// Generated by Tarnwick\n\npub fn f() {}\n"},
                  {"differences", first + "\n"}}));
  EXPECT_FALSE(shown("report"));
  progress({{"step", "checked"}, {"round", 1}, {"rounds", 5}, {"passed", true}, {"errors", 0},
            {"first", ""}, {"draft", "pub fn f() { /* fixed */ }"}, {"output", ""}});
  ASSERT_TRUE(status_starts("Fix round 1 of 5 — cargo check passed."));
  answer_held("fix_behaviour", {true, "// Generated by Tarnwick\n\npub fn f() { /* fixed */ }\n"});
  ASSERT_TRUE(h_->wait_until([] { return core_->count("check_behaviour") == 2; }));
  EXPECT_EQ(core_->last("check_behaviour")->args["rust"],
            "// Generated by Tarnwick\n\npub fn f() { /* fixed */ }\n");
  answer_held("check_behaviour",
              {true, json{{"summary", "Behaviour: 1 of 1 function agrees on 1,000 inputs"},
                          {"lines", json::array({{{"status", "agrees"}, {"text", "f: agrees on 1,000 inputs"}}})},
                          {"safety", json::array()}, {"differences", ""}, {"stopped", false}}});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_EQ(text_of("status"), "✦ Compiles cleanly.");
  EXPECT_FALSE(shown("fix"));
  EXPECT_EQ(text_of("rs-output"), "// Generated by Tarnwick\n\npub fn f() { /* fixed */ }\n");
  // The exchange stays in the viewer, the fix's rounds after the translation's.
  EXPECT_EQ(eval("return [...document.querySelectorAll('#rounds button')].map(b => b.textContent);"),
            json::array({"F1", "Final"}));
}

TEST_F(SteerTest, ABusyServiceShowsItsWaitCountingDownThenTheStepAgain) {
  start_translation();
  progress({{"step", "asking"}, {"round", 0}, {"rounds", 5}});
  progress({{"step", "waiting"}, {"round", 1}, {"rounds", 5},
            {"reason", "The hosted service is overloaded (529)"}, {"wait", 1200},
            {"attempt", 2}, {"attempts", 3}});
  ASSERT_TRUE(status_starts("The hosted service is overloaded (529) — trying again in 2 s (try 2 "
                            "of 3)… 0:0"));
  EXPECT_EQ(class_of("status"), "status working");
  ASSERT_TRUE(status_starts("The hosted service is overloaded (529) — trying again in 1 s (try 2 "
                            "of 3)… 0:0"));
  // Once the wait is over the next try is out: the step shows again.
  ASSERT_TRUE(status_starts("Translating & compiling via hosted… the loop is working. 0:0"));

  // A wait while asking for a fix goes back to asking for the fix.
  progress({{"step", "checked"}, {"round", 1}, {"rounds", 5}, {"passed", false}, {"errors", 1},
            {"first", "E0308 mismatched types"}, {"draft", "x"}, {"output", "error"}});
  progress({{"step", "waiting"}, {"round", 2}, {"rounds", 5},
            {"reason", "The hosted service is limiting requests (429)"}, {"wait", 30000},
            {"attempt", 3}, {"attempts", 3}});
  ASSERT_TRUE(status_starts("The hosted service is limiting requests (429) — trying again in 30 s "
                            "(try 3 of 3)…"));
  // Stop ends it at once: the core is asked, whatever the wait.
  click("#stop");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("stop_translation") == 1; }));
  answer_held("translate", {false, json{{"stopped", true}, {"text", "Stopped."}}});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_EQ(text_of("status"), "■ Stopped.");
}

TEST_F(SteerTest, ACutReplyIsSaidWhileItCountsAndInTheFinalStatus) {
  const std::string cut = " (the reply was cut at the token limit)";
  const json failed_round = {{"step", "checked"}, {"round", 1}, {"rounds", 5}, {"passed", false},
                             {"errors", 2}, {"first", "E0308 mismatched types"}, {"draft", "x"},
                             {"output", "error"}};
  struct Case {
    const char* name;
    std::vector<json> steps;
    bool ok;  // how the translation ends, and its text
    std::string text;
    std::string status;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"compiles though cut",
       {{{"step", "replied"}, {"round", 1}, {"rounds", 5}, {"cut", true}},
        {{"step", "checking"}, {"round", 1}, {"rounds", 5}},
        {{"step", "checked"}, {"round", 1}, {"rounds", 5}, {"passed", true}, {"errors", 0},
         {"first", ""}, {"draft", "x"}, {"output", ""}}},
       true,
       "// Generated by Tarnwick\n\nx\n",
       "✦ Compiles cleanly — but the model's reply was cut at its token limit, so part of the "
       "translation may be missing.",
       "status warn"},
      {"gives up with a cut last draft",
       {failed_round, {{"step", "replied"}, {"round", 2}, {"rounds", 5}, {"cut", true}}},
       false,
       "Couldn't reach a clean compile in 5 attempts. Here's the last draft:\n\nx",
       "Could not complete — see the panel. The model's reply was cut at its token limit, so "
       "the code is incomplete.",
       "status err"},
      {"a cut draft, then a failed fix request",
       {{{"step", "replied"}, {"round", 1}, {"rounds", 5}, {"cut", true}}, failed_round},
       false,
       "API error 500: ",
       "Could not complete — see the panel.",
       "status err"},
      {"a whole reply",
       {{{"step", "replied"}, {"round", 1}, {"rounds", 5}, {"cut", false}}},
       true,
       "x",
       "✦ Compiles cleanly.",
       "status ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_->reset();
    start_translation();
    progress({{"step", "asking"}, {"round", 0}, {"rounds", 5}});
    for (const json& step : c.steps) progress(step);
    const json& last = c.steps.back();
    if (last["step"] == "replied" && last["cut"] == true) {
      ASSERT_TRUE(wait_for("document.getElementById('status').textContent.includes(" + js(cut) +
                           ")"));
    }
    barrier();
    answer_held("translate", {c.ok, c.text});
    ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
    EXPECT_EQ(text_of("status"), c.status);
    EXPECT_EQ(class_of("status"), c.kind);
  }

  // While it counts: the checks of a cut draft say so, a fix request does not.
  core_->reset();
  start_translation();
  progress({{"step", "replied"}, {"round", 1}, {"rounds", 5}, {"cut", true}});
  progress({{"step", "checking"}, {"round", 1}, {"rounds", 5}});
  ASSERT_TRUE(status_starts("Round 1 of 5 — cargo check…" + cut + " 0:0"));
  progress(failed_round);
  ASSERT_TRUE(status_starts("Round 1 of 5 — cargo check found 2 errors (E0308 mismatched types); "
                            "asking for a fix… 0:0"));
  progress({{"step", "replied"}, {"round", 2}, {"rounds", 5}, {"cut", false}});
  progress({{"step", "checking"}, {"round", 2}, {"rounds", 5}});
  ASSERT_TRUE(status_starts("Round 2 of 5 — cargo check… 0:0"));
  answer_held("translate", {true, "x"});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
}

// The settings panel under the key.
class SettingsTest : public PageTest {
 protected:
  void open_panel() {
    const size_t before = core_->count("get_settings");
    click("#gear");
    ASSERT_TRUE(h_->wait_until([&] { return core_->count("get_settings") > before; }));
    barrier();
  }
  std::string value_of(const std::string& id) {
    return eval("return document.getElementById(" + js(id) + ").value;").get<std::string>();
  }
  // Types into a field as a person does: the value, then the input event.
  void type_into(const std::string& id, const std::string& text) {
    eval("const e = document.getElementById(" + js(id) + "); e.value = " + js(text) +
         "; e.dispatchEvent(new Event('input', {bubbles: true}));");
  }
  void escape_in(const std::string& id) {
    eval("document.getElementById(" + js(id) + ").dispatchEvent(new KeyboardEvent('keydown', "
         "{key: 'Escape', bubbles: true, cancelable: true}));");
  }
};

TEST_F(SettingsTest, ThePanelShowsTheSettingsOffersTheServersModelsAndSavesWithEnter) {
  core_->answers["get_settings"] = {
      true, settings({{"localUrl", "http://localhost:11434/v1/chat/completions"},
                      {"localModel", "llama3:latest"}})};
  core_->answers["probe_local_server"] = {
      true, {{"valid", true}, {"models", {"llama3:latest", "qwen2.5-coder:7b"}},
             {"host", "localhost"}, {"private", true}}};
  load();
  EXPECT_FALSE(shown("keybox"));
  EXPECT_EQ(eval("return document.getElementById('gear').getAttribute('aria-expanded');"), "false");
  open_panel();
  EXPECT_TRUE(shown("keybox"));
  EXPECT_EQ(eval("return document.getElementById('gear').getAttribute('aria-expanded');"), "true");
  // The key part as it always was, first.
  EXPECT_EQ(eval("return document.activeElement.id;"), "keyinput");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#keybox > *')].slice(0, 4)"
                 ".map(e => e.id || e.className);"),
            json::array({"keyinput", "keysave", "key-place", "note"}));

  ASSERT_TRUE(wait_for("document.getElementById('local-url').value !== ''"));
  EXPECT_EQ(value_of("local-url"), "http://localhost:11434/v1/chat/completions");
  EXPECT_EQ(value_of("local-model"), "llama3:latest");
  EXPECT_EQ(value_of("hosted-model"), "claude-sonnet-5");
  EXPECT_EQ(eval("return ['local-url', 'local-model', 'hosted-model'].map(id => "
                 "document.getElementById(id).placeholder);"),
            json::array({"http://localhost:1234/v1/chat/completions", "local-model",
                         "claude-sonnet-5"}));
  EXPECT_EQ(eval("return [...document.querySelectorAll('#settings label')].map(l => "
                 "[l.textContent, l.htmlFor]);"),
            json::parse(R"([["Local server address","local-url"],["Local model","local-model"],
                            ["Hosted model","hosted-model"],["Behaviour check","behaviour-check"],
                            [" run the C or C++ and the Rust on the same inputs after a clean compile",""],
                            ["Inputs per function","behaviour-inputs"]])"));
  ASSERT_TRUE(h_->wait_until([] { return core_->count("probe_local_server") == 1; }));
  EXPECT_EQ(core_->last("probe_local_server")->args,
            json({{"localUrl", "http://localhost:11434/v1/chat/completions"}}));
  ASSERT_TRUE(wait_for("!document.getElementById('local-models').hidden"));
  EXPECT_EQ(eval("return [...document.getElementById('local-models').options].map(o => "
                 "[o.textContent, o.disabled]);"),
            json::parse(R"J([["Models on this server (2)",true],["llama3:latest",false],
                             ["qwen2.5-coder:7b",false]])J"));
  EXPECT_EQ(value_of("local-models"), "llama3:latest");  // the one in use
  EXPECT_FALSE(shown("local-url-warning"));

  eval("const l = document.getElementById('local-models'); l.value = 'qwen2.5-coder:7b';"
       "l.dispatchEvent(new Event('change'));");
  EXPECT_EQ(value_of("local-model"), "qwen2.5-coder:7b");
  type_into("hosted-model", "  claude-other  ");
  core_->answers["save_settings"] = {
      true, settings({{"localUrl", "http://localhost:11434/v1/chat/completions"},
                      {"localModel", "qwen2.5-coder:7b"}, {"hostedModel", "claude-other"}})};
  press("#hosted-model", "");
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status ok'"));
  EXPECT_EQ(core_->last("save_settings")->args,
            json({{"localUrl", "http://localhost:11434/v1/chat/completions"},
                  {"localModel", "qwen2.5-coder:7b"},
                  {"hostedModel", "claude-other"},
                  {"behaviourCheck", "true"},
                  {"behaviourInputs", "1000"}}));
  EXPECT_EQ(text_of("status"), "✦ Settings saved.");
  EXPECT_FALSE(shown("keybox"));
  EXPECT_EQ(eval("return document.activeElement.id;"), "gear");
  EXPECT_EQ(core_->count("save_key"), 0u);
}

TEST_F(SettingsTest, AServerWithoutAModelListLeavesTheFieldFreeAndSaysNothing) {
  load();
  eval("document.getElementById('status').textContent = 'before';");
  open_panel();
  ASSERT_TRUE(h_->wait_until([] { return core_->count("probe_local_server") == 1; }));
  barrier();
  EXPECT_FALSE(shown("local-models"));
  EXPECT_FALSE(shown("local-url-warning"));
  EXPECT_FALSE(shown("settings-notice"));
  EXPECT_EQ(text_of("status"), "before");
  type_into("local-model", "my-own-model");
  EXPECT_EQ(value_of("local-model"), "my-own-model");
  EXPECT_EQ(eval("return document.getElementById('local-model').readOnly;"), false);
}

TEST_F(SettingsTest, AFarAwayAddressIsWarnedAboutWhileTypedSavedAndChosen) {
  load();
  open_panel();
  ASSERT_TRUE(h_->wait_until([] { return core_->count("probe_local_server") == 1; }));
  core_->answers["probe_local_server"] = {
      true, {{"valid", true}, {"models", json::array()}, {"host", "203.0.113.9"},
             {"private", false}}};
  type_into("local-url", "http://203.0.113.9:8000/v1/chat/completions");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("probe_local_server") == 2; }));
  EXPECT_EQ(core_->last("probe_local_server")->args,
            json({{"localUrl", "http://203.0.113.9:8000/v1/chat/completions"}}));
  const std::string warning = "⚠ 203.0.113.9 is not on this computer or a private network: in "
                              "Local mode your code is sent to that server.";
  ASSERT_TRUE(wait_for("document.getElementById('local-url-warning').textContent === " +
                       js(warning)));
  EXPECT_TRUE(shown("local-url-warning"));

  core_->answers["probe_local_server"] = {
      true, {{"valid", false}, {"models", json::array()}, {"host", ""}, {"private", false}}};
  type_into("local-url", "gpu.lan:8000");
  ASSERT_TRUE(wait_for("document.getElementById('local-url-warning').textContent === " +
                       js("The address must begin with http:// or https://.")));

  core_->answers["save_settings"] = {
      true, settings({{"localUrl", "http://203.0.113.9:8000/v1/chat/completions"},
                      {"localHost", "203.0.113.9"}, {"localPrivate", false}})};
  type_into("local-url", "http://203.0.113.9:8000/v1/chat/completions");
  click("#settings-save");
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status warn'"));
  EXPECT_EQ(text_of("status"), "✦ Settings saved. " + warning);
  click("#modes button[data-mode=local]");
  EXPECT_EQ(text_of("status"), "⚠ Local mode sends your code to 203.0.113.9, which is not on this "
                               "computer or a private network. Change it under ⚙.");
  EXPECT_EQ(class_of("status"), "status warn");
  click("#modes button[data-mode=hosted]");
  EXPECT_EQ(text_of("status"), "☁ Hosted mode — max quality (uses your key).");
}

TEST_F(SettingsTest, ARefusedSaveKeepsThePanelAndWhatWasTyped) {
  core_->answers["save_settings"] = {false, "The local server address must be an http:// or "
                                            "https:// address, such as "
                                            "http://localhost:1234/v1/chat/completions."};
  load();
  open_panel();
  ASSERT_TRUE(wait_for("document.getElementById('local-url').value !== ''"));
  type_into("local-url", "localhost:8080");
  click("#settings-save");
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status err'"));
  EXPECT_EQ(text_of("status"), "The local server address must be an http:// or https:// address, "
                               "such as http://localhost:1234/v1/chat/completions.");
  EXPECT_TRUE(shown("keybox"));
  EXPECT_EQ(value_of("local-url"), "localhost:8080");
}

TEST_F(SettingsTest, EveryPartTakesTheFocusInOrderAndEscapeClosesThePanel) {
  load();
  open_panel();
  ASSERT_TRUE(h_->wait_until([] { return core_->count("probe_local_server") == 1; }));
  // In the tab order as they stand, none skipped.
  EXPECT_EQ(eval("return [...document.querySelectorAll('#keybox input, #keybox button, "
                 "#keybox select')].filter(e => !e.hidden).map(e => e.tabIndex >= 0 && "
                 "!e.disabled ? e.id : '-' + e.id);"),
            json::array({"keyinput", "keysave", "local-url", "local-model", "hosted-model",
                         "behaviour-check", "behaviour-inputs", "settings-save"}));
  for (const char* id : {"keyinput", "keysave", "local-url", "local-model", "hosted-model",
                         "behaviour-check", "behaviour-inputs", "settings-save"}) {
    eval(std::string("document.getElementById('") + id + "').focus();");
    EXPECT_EQ(eval("return document.activeElement.id;"), id);
  }
  escape_in("hosted-model");
  EXPECT_FALSE(shown("keybox"));
  EXPECT_EQ(eval("return document.activeElement.id;"), "gear");

  // During a translation: Escape in the panel closes it; outside, it stops the translation.
  set_input("c-input", "int f(void);");
  click("#go");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("translate") == 1; }));
  open_panel();
  escape_in("local-url");
  EXPECT_FALSE(shown("keybox"));
  barrier();
  EXPECT_EQ(core_->count("stop_translation"), 0u);
  escape_in("c-input");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("stop_translation") == 1; }));
  answer_held("translate", {false, json{{"stopped", true}, {"text", "Stopped."}}});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
}

TEST_F(SettingsTest, ADamagedFileIsSaidAtLoadAndInThePanel) {
  const std::string notice = "/home/u/.config/tarnwick/settings.json is damaged (parse error at "
                             "line 1, column 2) — using the default settings until you save the "
                             "settings in ⚙.";
  core_->answers["get_settings"] = {true, settings(json::object(), notice)};
  load();
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status warn'"));
  EXPECT_EQ(text_of("status"), "⚠ " + notice);
  open_panel();
  ASSERT_TRUE(wait_for("!document.getElementById('settings-notice').hidden"));
  EXPECT_EQ(text_of("settings-notice"), "⚠ " + notice);
  EXPECT_EQ(value_of("local-url"), "http://localhost:1234/v1/chat/completions");
}

TEST_F(SteerTest, WithTheCheckTurnedOffACleanCompileIsTheEnd) {
  core_->answers["get_settings"] = {true, settings({{"behaviourCheck", false}})};
  start_translation();
  answer_held("translate", {true, "// Generated by Tarnwick\n\npub fn f() {}\n"});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_EQ(text_of("status"), "✦ Compiles cleanly.");
  barrier();
  EXPECT_EQ(core_->count("check_behaviour"), 0u);
  EXPECT_FALSE(shown("report"));
}

class UsbBarTest : public PageTest {
 protected:
  // Sends an event and waits until the page has handled it (a listener added by the test
  // runs after the page's own).
  void deliver(const json& payload) {
    const int seen = eval("return window.__usb_seen || 0;").get<int>();
    h_->emit("usb-code-found", payload.dump());
    ASSERT_TRUE(wait_for("(window.__usb_seen || 0) > " + std::to_string(seen)));
  }
  void load_and_watch() {
    load();
    eval(
        "tarnwick.listen('usb-code-found', () => { window.__usb_seen = (window.__usb_seen || 0) + "
        "1; });");
  }
  json chips() {
    return eval(
        "return [...document.querySelectorAll('#usb-files > *')]"
        ".map(c => [c.tagName, c.className, c.textContent, c.title]);");
  }
  static json file(const std::string& name, const std::string& content = "int x;\n") {
    return {{"name", name}, {"path", "/media/stick/" + name}, {"content", content}};
  }
};

TEST_F(UsbBarTest, EventsWithoutFilesChangeNothing) {
  load_and_watch();
  for (const json& payload : {json({{"mount", "/media/stick"}}),
                              json({{"mount", "/media/stick"}, {"files", json::array()}})}) {
    deliver(payload);
    EXPECT_FALSE(shown("usb"));
    EXPECT_EQ(chips(), json::array());
  }
  deliver({{"mount", "/media/a"}, {"files", {file("main.c")}}});
  deliver({{"mount", "/media/b"}, {"files", json::array()}});
  EXPECT_TRUE(shown("usb"));
  EXPECT_EQ(chips(), json::parse(R"([["BUTTON","file","main.c","/media/stick/main.c"]])"));
}

TEST_F(UsbBarTest, LeadTextCountsFilesAndChipsFollowThePayload) {
  load_and_watch();
  EXPECT_FALSE(shown("usb"));
  deliver({{"mount", "/media/a"}, {"files", {file("main.c")}}});
  EXPECT_TRUE(shown("usb"));
  EXPECT_EQ(text_of("usb-lead"), "△ USB detected — 1 legacy file found. Click one to load it:");
  EXPECT_EQ(eval("return [...document.querySelectorAll('#usb-lead b')].map(b => b.textContent);"),
            json::array({"1"}));

  click("#usb-dismiss");
  EXPECT_FALSE(shown("usb"));
  EXPECT_EQ(chips().size(), 1u);

  deliver({{"mount", "/media/b"}, {"files", {file("util.h"), file("parse.cpp")}}});
  EXPECT_TRUE(shown("usb"));
  EXPECT_EQ(text_of("usb-lead"), "△ USB detected — 2 legacy files found. Click one to load it:");
  EXPECT_EQ(chips(), json::parse(R"([["BUTTON","file","util.h","/media/stick/util.h"],
                                     ["BUTTON","file","parse.cpp","/media/stick/parse.cpp"]])"));
  EXPECT_EQ(eval("return document.getElementById('usb-dismiss').title;"), "Dismiss");
}

TEST_F(UsbBarTest, ChipLoadsItsFileIntoTheInput) {
  load_and_watch();
  eval(
      "const l = document.getElementById('lang'); l.value = 'COBOL';"
      "l.dispatchEvent(new Event('change'));");
  set_input("c-input", "old text");
  deliver({{"mount", "/media/a"},
           {"files", {file("a.c", "int a;\n"), file("b.c", "int b(void) { return 2; }\n")}}});
  click("#usb-files > :nth-child(2)");
  EXPECT_EQ(eval("return document.getElementById('c-input').value;"),
            "int b(void) { return 2; }\n");
  EXPECT_FALSE(shown("usb"));
  EXPECT_EQ(text_of("status"), "Loaded b.c — review it, then Translate.");
  EXPECT_EQ(class_of("status"), "status");
  EXPECT_EQ(eval("return document.activeElement.id;"), "c-input");
  EXPECT_EQ(eval("return document.getElementById('lang').value;"), "COBOL");
  barrier();
  EXPECT_EQ(core_->count("translate"), 0u);
}

TEST_F(UsbBarTest, AChipOfferedByNameReadsItsFileWhenClicked) {
  load_and_watch();
  set_input("c-input", "old text");
  deliver({{"mount", "/media/a"}, {"files", {file("big.c", ""), file("gone.c", "")}}});

  click("#usb-files > :nth-child(1)");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("read_usb_file") == 1; }));
  EXPECT_EQ(core_->last("read_usb_file")->args, json({{"path", "/media/stick/big.c"}}));
  // Nothing changes until the file has arrived.
  EXPECT_EQ(eval("return document.getElementById('c-input').value;"), "old text");
  EXPECT_TRUE(shown("usb"));
  answer_held("read_usb_file", {true, "int big(void);\n"});
  ASSERT_TRUE(wait_for("document.getElementById('c-input').value === 'int big(void);\\n'"));
  EXPECT_FALSE(shown("usb"));
  EXPECT_EQ(text_of("status"), "Loaded big.c — review it, then Translate.");

  // A file that cannot be read any more leaves the input as it was and says why, as text.
  deliver({{"mount", "/media/a"}, {"files", {file("gone.c", "")}}});
  click("#usb-files > :nth-child(1)");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("read_usb_file") == 2; }));
  answer_held("read_usb_file", {false, "Couldn't load <b>gone.c</b>: it is gone."});
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status err'"));
  EXPECT_EQ(text_of("status"), "Couldn't load <b>gone.c</b>: it is gone.");
  EXPECT_EQ(eval("return document.getElementById('c-input').value;"), "int big(void);\n");
  EXPECT_TRUE(shown("usb"));
}

TEST_F(UsbBarTest, HostileFileNameIsShownLiterally) {
  load_and_watch();
  eval("window.alert = () => { window.__ran = 1; };");
  const std::string name = "<img src=x onerror=alert(1)>.c";
  deliver({{"mount", "/media/a"}, {"files", {file(name)}}});
  EXPECT_EQ(eval("return document.querySelector('#usb-files .file').textContent;"), name);
  EXPECT_EQ(eval("return document.querySelector('#usb-files .file').title;"),
            "/media/stick/" + name);
  click("#usb-files .file");
  EXPECT_EQ(text_of("status"), "Loaded " + name + " — review it, then Translate.");
  EXPECT_EQ(eval("return document.querySelectorAll('img').length;"), 0);
  barrier();
  EXPECT_EQ(eval("return window.__ran === undefined;"), true);
}

// Files in, crate out: the page's side of opening, dropping and saving, against a scripted
// core (the choosers and the files themselves are the shell's and the core's).
class FilesTest : public UsbBarTest {
 protected:
  static json source_file(const std::string& name, const std::string& content,
                          const std::string& language) {
    return {{"name", name}, {"path", "/home/u/work/" + name}, {"content", content},
            {"language", language}};
  }
  // Opens `file` through the Open button and waits until it is in the input.
  void open_through_button(const json& file) {
    core_->answers["choose_source_file"] = {true, file["path"]};
    core_->answers["open_source_file"] = {true, file};
    click("#open");
    ASSERT_TRUE(wait_for("document.getElementById('status').textContent.startsWith('Loaded ')"));
  }
  // Translates what the input holds; the core answers `rust`.
  void translate_to(const std::string& rust) {
    core_->answers["translate"] = {true, rust};
    const size_t before = core_->count("translate");
    click("#go");
    ASSERT_TRUE(h_->wait_until([&] { return core_->count("translate") == before + 1; }));
    ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  }
  bool save_enabled() { return eval("return !document.getElementById('save').disabled;") == true; }
  json status_buttons() {
    return eval("return [...document.querySelectorAll('#status button')].map(b => b.textContent);");
  }
  void click_status_button(const std::string& label) {
    eval("[...document.querySelectorAll('#status button')].find(b => b.textContent === " +
         js(label) + ").click();");
  }
};

TEST_F(FilesTest, OpenButtonLoadsTheChosenFileWithItsLanguageAndName) {
  load();
  EXPECT_EQ(text_of("open"), "📂 Open");
  EXPECT_EQ(eval("return document.getElementById('open').title;"),
            "Open a legacy source file (Ctrl+O)");
  const std::string cobol = "       IDENTIFICATION DIVISION.\r\n       PROGRAM-ID. PAY.\r\n";
  open_through_button(source_file("pay.cbl", cobol, "COBOL"));
  ASSERT_NE(core_->last("open_source_file"), nullptr);
  EXPECT_EQ(core_->last("open_source_file")->args, json({{"path", "/home/u/work/pay.cbl"}}));
  EXPECT_EQ(core_->count("choose_source_file"), 1u);
  // The input shows line feeds; the file's own bytes are kept for saving (below).
  EXPECT_EQ(eval("return document.getElementById('c-input').value;"),
            "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. PAY.\n");
  EXPECT_EQ(eval("return document.getElementById('lang').value;"), "COBOL");
  EXPECT_EQ(text_of("src-label"), "Legacy COBOL");
  EXPECT_EQ(eval("return document.title;"), "pay.cbl — Tarnwick");
  EXPECT_EQ(text_of("status"), "Loaded pay.cbl as COBOL — review it, then Translate.");
  EXPECT_EQ(class_of("status"), "status");
  EXPECT_EQ(eval("return document.activeElement.id;"), "c-input");

  // A file whose extension names no language leaves the selector as it is.
  open_through_button(source_file("notes.txt", "int x;\n", ""));
  EXPECT_EQ(eval("return document.getElementById('lang').value;"), "COBOL");
  EXPECT_EQ(text_of("status"), "Loaded notes.txt — review it, then Translate.");
  EXPECT_EQ(eval("return document.title;"), "notes.txt — Tarnwick");
  barrier();
  EXPECT_EQ(core_->count("translate"), 0u);
}

TEST_F(FilesTest, CancelledOrRefusedOpenLeavesTheInputAsItWas) {
  load();
  set_input("c-input", "my own work");
  eval("document.getElementById('status').textContent = 'before';");
  const auto unchanged = [&] {
    EXPECT_EQ(eval("return document.getElementById('c-input').value;"), "my own work");
    EXPECT_EQ(eval("return document.getElementById('lang').value;"), "C/C++");
    EXPECT_EQ(eval("return document.title;"), "Tarnwick");
  };
  core_->answers["choose_source_file"] = {true, nullptr};
  click("#open");
  barrier();
  unchanged();
  EXPECT_EQ(text_of("status"), "before");
  EXPECT_EQ(core_->count("open_source_file"), 0u);

  const std::vector<std::pair<Outcome, Outcome>> refusals = {
      {{true, "/home/u/big.go"}, {false, "Couldn't open big.go: it is larger than 2 MiB"}},
      {{true, "/home/u/<b>x</b>.c"}, {false, "Couldn't open <b>x</b>.c: it is not UTF-8 text"}},
      {{false, "Couldn't open x: only files on this computer can be opened"}, {true, nullptr}},
  };
  for (const auto& [chosen, opened] : refusals) {
    core_->answers["choose_source_file"] = chosen;
    core_->answers["open_source_file"] = opened;
    click("#open");
    ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status err'"));
    EXPECT_EQ(text_of("status"), (chosen.ok ? opened : chosen).value.get<std::string>());
    EXPECT_EQ(eval("return document.querySelectorAll('#status *').length;"), 0);
    unchanged();
    eval("document.getElementById('status').className = 'status';");
  }
}

TEST_F(FilesTest, ShortcutsOpenAndSave) {
  load();
  core_->answers["choose_source_file"] = {true, nullptr};
  core_->answers["choose_crate_folder"] = {true, nullptr};
  const auto key = [&](const std::string& k, const std::string& modifiers) {
    eval("const e = new KeyboardEvent('keydown', {key: " + js(k) +
         ", bubbles: true, cancelable: true" + modifiers +
         "}); document.getElementById('c-input').dispatchEvent(e); return e.defaultPrevented;");
  };
  key("o", "");
  key("o", ", ctrlKey: true, shiftKey: true");
  key("o", ", ctrlKey: true, altKey: true");
  key("s", ", ctrlKey: true");  // nothing to save yet
  barrier();
  EXPECT_EQ(core_->count("choose_source_file"), 0u);
  EXPECT_EQ(core_->count("choose_crate_folder"), 0u);
  key("o", ", ctrlKey: true");
  key("O", ", metaKey: true");
  key("o", ", ctrlKey: true, repeat: true");
  barrier();
  EXPECT_EQ(core_->count("choose_source_file"), 2u);

  set_input("c-input", "int x;");
  translate_to("pub static X: i32 = 0;");
  key("s", ", ctrlKey: true");
  barrier();
  EXPECT_EQ(core_->count("choose_crate_folder"), 1u);
}

TEST_F(FilesTest, SaveIsEnabledOnlyWhileTheOutputHoldsATranslation) {
  load();
  EXPECT_FALSE(save_enabled());
  click("#save");
  set_input("c-input", "int x;");
  translate_to("pub static X: i32 = 0;");
  EXPECT_TRUE(save_enabled());

  core_->answers.erase("translate");
  click("#go");  // held: running
  ASSERT_TRUE(h_->wait_until([] { return core_->count("translate") == 2; }));
  EXPECT_FALSE(save_enabled());
  answer_held("translate", {false, "Couldn't reach a clean compile in 5 attempts."});
  ASSERT_TRUE(wait_for("!document.getElementById('go').disabled"));
  EXPECT_FALSE(save_enabled());
  click("#save");
  barrier();
  EXPECT_EQ(core_->count("choose_crate_folder"), 0u);
}

TEST_F(FilesTest, SaveWritesTheTranslatedFileAndTheShownRust) {
  load();
  const std::string cobol = "       PROGRAM-ID. PAY.\r\n       PROCEDURE DIVISION.\r\n";
  open_through_button(source_file("pay.cbl", cobol, "COBOL"));
  const std::string rust = "// Generated by Tarnwick\n\npub fn pay() {}\n";
  translate_to(rust);
  // Edited after the translation: the saved source is still the one that was translated.
  set_input("c-input", "edited afterwards");
  eval("document.getElementById('c-input').dispatchEvent(new InputEvent('input'));");

  core_->answers["choose_crate_folder"] = {true, "/home/u/crates/pay"};
  core_->answers["save_crate"] = {true, "saved"};
  core_->answers["show_folder"] = {true, true};
  click("#save");
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status ok'"));
  EXPECT_EQ(core_->last("choose_crate_folder")->args,
            json({{"fileName", "pay.cbl"}, {"near", "/home/u/work/pay.cbl"}}));
  EXPECT_EQ(core_->last("save_crate")->args, json({{"folder", "/home/u/crates/pay"},
                                                   {"fileName", "pay.cbl"},
                                                   {"sourceLang", "COBOL"},
                                                   {"source", cobol},
                                                   {"rust", rust},
                                                   {"ifExists", "ask"}}));
  EXPECT_EQ(text_of("status"), "✦ Crate saved to /home/u/crates/payOpen folder");
  EXPECT_EQ(status_buttons(), json::array({"Open folder"}));
  click_status_button("Open folder");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("show_folder") == 1; }));
  EXPECT_EQ(core_->last("show_folder")->args, json({{"folder", "/home/u/crates/pay"}}));

  // Cancelling the chooser writes nothing.
  core_->answers["choose_crate_folder"] = {true, nullptr};
  click("#save");
  barrier();
  EXPECT_EQ(core_->count("save_crate"), 1u);
}

// The check of an opened file is compiled in its folder, where its headers are (pasted text
// sends an empty path: see the report's own test).
TEST_F(FilesTest, TheBehaviourCheckOfAnOpenedFileGetsItsPath) {
  load();
  open_through_button(source_file("scale.c", "#include \"scale.h\"\nint f(void);\n", "C/C++"));
  translate_to("pub fn f() {}");
  ASSERT_TRUE(h_->wait_until([] { return core_->count("check_behaviour") == 1; }));
  EXPECT_EQ(core_->last("check_behaviour")->args["path"], "/home/u/work/scale.c");
}

TEST_F(FilesTest, PastedSourceIsSavedAsTypedWithoutAFileName) {
  load();
  set_input("c-input", "\n  int x;\n\n");
  translate_to("pub static X: i32 = 0;");
  core_->answers["choose_crate_folder"] = {true, "/home/u/x"};
  core_->answers["save_crate"] = {true, "saved"};
  click("#save");
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status ok'"));
  EXPECT_EQ(core_->last("choose_crate_folder")->args, json({{"fileName", ""}, {"near", ""}}));
  EXPECT_EQ(core_->last("save_crate")->args["fileName"], "");
  EXPECT_EQ(core_->last("save_crate")->args["source"], "\n  int x;\n\n");
  EXPECT_EQ(core_->last("save_crate")->args["sourceLang"], "C/C++");
}

TEST_F(FilesTest, AnExistingFolderIsReplacedOnlyWhenTheUserSaysSo) {
  load();
  open_through_button(source_file("main.c", "int main(void) { return 0; }\n", "C/C++"));
  translate_to("pub fn run() {}\n");
  core_->answers["choose_crate_folder"] = {true, "/home/u/main"};
  core_->answers["save_crate"] = {true, "exists"};
  click("#save");
  ASSERT_TRUE(wait_for("document.querySelectorAll('#status button').length === 2"));
  EXPECT_EQ(text_of("status"),
            "“main” already exists. Replace the crate files in it? Other files stay.ReplaceCancel");
  EXPECT_EQ(status_buttons(), json::array({"Replace", "Cancel"}));
  click_status_button("Cancel");
  EXPECT_EQ(text_of("status"), "Nothing was saved.");
  barrier();
  EXPECT_EQ(core_->count("save_crate"), 1u);

  click("#save");
  ASSERT_TRUE(wait_for("document.querySelectorAll('#status button').length === 2"));
  core_->answers["save_crate"] = {true, "saved"};
  click_status_button("Replace");
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status ok'"));
  EXPECT_EQ(core_->count("save_crate"), 3u);
  EXPECT_EQ(core_->count("choose_crate_folder"), 2u);
  EXPECT_EQ(core_->last("save_crate")->args["ifExists"], "replace");
  EXPECT_EQ(core_->last("save_crate")->args["folder"], "/home/u/main");

  // A failed write says why.
  core_->answers["save_crate"] = {false,
                                  "Couldn't save the crate to /ro/main: Read-only file system"};
  core_->answers["choose_crate_folder"] = {true, "/ro/main"};
  click("#save");
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status err'"));
  EXPECT_EQ(text_of("status"), "Couldn't save the crate to /ro/main: Read-only file system");
}

TEST_F(FilesTest, ADrivesFileInTheInputIsNoLongerTheOpenedFile) {
  load_and_watch();
  open_through_button(source_file("main.c", "int main(void) { return 0; }\n", "C/C++"));
  // Typing keeps the file's name: it is still that file, edited.
  eval("const i = document.getElementById('c-input');"
       "i.dispatchEvent(new InputEvent('beforeinput'));"
       "i.value += '// more\\n'; i.dispatchEvent(new InputEvent('input'));");
  EXPECT_EQ(eval("return document.title;"), "main.c — Tarnwick");
  deliver({{"mount", "/media/a"}, {"files", {file("stick.c", "int stick;\n")}}});
  click("#usb-files .file");
  EXPECT_EQ(eval("return document.title;"), "Tarnwick");
  translate_to("pub static STICK: i32 = 0;");
  core_->answers["choose_crate_folder"] = {true, "/home/u/stick"};
  core_->answers["save_crate"] = {true, "saved"};
  click("#save");
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status ok'"));
  EXPECT_EQ(core_->last("save_crate")->args["fileName"], "");
  EXPECT_EQ(core_->last("save_crate")->args["source"], "int stick;\n");
}

TEST_F(FilesTest, DroppedFilesOpenAndTheInputPanelShowsWhereTheyGo) {
  load();
  const std::string highlighted =
      "document.getElementById('c-input').closest('.panel').classList.contains('dropping')";
  h_->emit("file-drag", "true");
  ASSERT_TRUE(wait_for(highlighted));
  h_->emit("file-drag", "false");
  ASSERT_TRUE(wait_for("!" + highlighted));

  core_->answers["open_source_file"] = {true, source_file("tool.py", "print(1)\n", "Python")};
  h_->emit("file-dropped", json({{"path", "/home/u/work/tool.py"}}).dump());
  ASSERT_TRUE(wait_for("document.getElementById('c-input').value === 'print(1)\\n'"));
  EXPECT_EQ(core_->last("open_source_file")->args, json({{"path", "/home/u/work/tool.py"}}));
  EXPECT_EQ(eval("return document.getElementById('lang').value;"), "Python");
  EXPECT_EQ(eval("return document.title;"), "tool.py — Tarnwick");

  h_->emit("file-dropped", json({{"error", "Drop one file at a time."}}).dump());
  ASSERT_TRUE(wait_for("document.getElementById('status').className === 'status err'"));
  EXPECT_EQ(text_of("status"), "Drop one file at a time.");
  EXPECT_EQ(eval("return document.getElementById('c-input').value;"), "print(1)\n");
}

// The placeholder's colour as drawn: the view's pixels inside an empty field, its text made
// large enough to have solid strokes. Blending the default grey with the dark field never
// gives the page's bluish placeholder colour, so finding it shows the rule applies.
TEST_F(FilesTest, KeyFieldPlaceholderHasThePagesPlaceholderColour) {
  load();
  click("#gear");
  const auto has_placeholder_colour = [&](const std::string& id) {
    const json box = eval("const e = document.getElementById(" + js(id) +
                          "); e.value = ''; e.style.fontSize = '48px';"
                          "const r = e.getBoundingClientRect();"
                          "return [Math.ceil(r.left), Math.ceil(r.top), Math.floor(r.right),"
                          "        Math.floor(r.bottom)];");
    h_->pump(std::chrono::milliseconds(300));
    const std::string png = ::testing::TempDir() + "placeholder-" + id + ".png";
    if (!h_->snapshot(png)) return false;
    GdkTexture* texture = gdk_texture_new_from_filename(png.c_str(), nullptr);
    if (!texture) return false;
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<guchar> pixels(static_cast<size_t>(width) * height * 4);
    gdk_texture_download(texture, pixels.data(), static_cast<size_t>(width) * 4);
    g_object_unref(texture);
    bool found = false;
    for (int y = box[1].get<int>(); y < std::min(box[3].get<int>(), height) && !found; ++y) {
      for (int x = box[0].get<int>(); x < std::min(box[2].get<int>(), width) && !found; ++x) {
        const guchar* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];  // B, G, R, A
        found = std::abs(p[2] - 0x5A) <= 2 && std::abs(p[1] - 0x5A) <= 2 &&
                std::abs(p[0] - 0x70) <= 2;
      }
    }
    return found;
  };
  EXPECT_TRUE(has_placeholder_colour("c-input"));
  EXPECT_TRUE(has_placeholder_colour("keyinput"));
}

// Layout at the two widths the window is used at: side by side, then stacked at 820 px or less.
TEST(PageLayout, PanelsStandSideBySideOrStack) {
  for (const auto& [width, stacked] : {std::pair{1040, false}, std::pair{800, true}}) {
    SCOPED_TRACE(width);
    testing::WebViewHarness h(
        [](const std::string&, const json&, Reply reply) {
          reply({true, R"({"available":false})"});
        },
        width, 760);
    h.load_app_page();
    ASSERT_TRUE(h.wait_until([&] { return h.eval("return innerWidth;") == width; }));
    const json r = h.eval(
        "const [a, b] = [...document.querySelectorAll('.panel')].map(p => "
        "p.getBoundingClientRect());"
        "return {aTop: a.top, bTop: b.top, aLeft: a.left, bLeft: b.left, aW: a.width, bW: b.width,"
        "        aH: a.height, bodyH: document.body.scrollHeight, viewH: innerHeight};");
    if (stacked) {
      EXPECT_LT(r["aTop"].get<double>(), r["bTop"].get<double>());
      EXPECT_EQ(r["aLeft"], r["bLeft"]);
    } else {
      EXPECT_EQ(r["aTop"], r["bTop"]);
      EXPECT_LT(r["aLeft"].get<double>(), r["bLeft"].get<double>());
    }
    EXPECT_EQ(r["aW"], r["bW"]);
    EXPECT_GT(r["aH"].get<double>(), 100);
    EXPECT_LE(r["bodyH"].get<double>(), r["viewH"].get<double>()) << "page scrolls";
  }
}

// With TARNWICK_PAGE_SHOTS naming a folder, writes screenshots of a filled page at both widths.
TEST(PageShots, WriteScreenshots) {
  const char* folder = std::getenv("TARNWICK_PAGE_SHOTS");
  if (!folder || !*folder) GTEST_SKIP() << "set TARNWICK_PAGE_SHOTS to a folder to write them";
  std::filesystem::create_directories(folder);
  const std::string c_source =
      "#include <stdio.h>\n\n/* Sum of the first n squares. */\n"
      "static long sum_squares(int n) {\n    long total = 0;\n"
      "    for (int i = 1; i <= n; ++i)\n        total += (long)i * i;\n    return total;\n}\n\n"
      "int main(void) {\n    printf(\"%ld\\n\", sum_squares(10));\n    return 0;\n}\n";
  const std::string rust =
      "// Translated by Tarnwick — compile-checked with cargo.\n\n"
      "/// Sum of the first n squares.\npub fn sum_squares(n: i32) -> i64 {\n"
      "    (1..=n as i64).map(|i| i * i).sum()\n}\n\n#[cfg(test)]\nmod tests {\n"
      "    use super::*;\n\n    #[test]\n    fn ten() {\n        assert_eq!(sum_squares(10), "
      "385);\n"
      "    }\n}\n";
  for (const auto& [width, name] :
       {std::pair{1040, "page-1040.png"}, std::pair{800, "page-800.png"}}) {
    testing::WebViewHarness h(
        [&](const std::string& command, const json&, Reply reply) {
          if (command == "update_check") {
            reply({true, R"({"available":true,"version":"0.2.0","current":"0.1.1","page":"x"})"});
          } else if (command == "has_key") {
            reply({true, true});
          } else if (command == "translate") {
            reply({true, rust});
          } else {
            reply({true, nullptr});
          }
        },
        width, 760);
    h.load_app_page();
    h.eval("document.getElementById('c-input').value = " + js(c_source) + ";");
    h.emit(
        "usb-code-found",
        json({{"mount", "/media/stick"},
              {"files",
               {{{"name", "legacy.c"}, {"path", "/media/stick/legacy.c"}, {"content", ""}},
                {{"name", "parser.cpp"}, {"path", "/media/stick/parser.cpp"}, {"content", ""}}}}})
            .dump());
    h.eval("document.getElementById('go').click();");
    ASSERT_TRUE(h.wait_until([&] {
      return h.eval("return document.getElementById('status').className;") == "status ok" &&
             h.eval("return !document.getElementById('usb').hidden;") == true;
    }));
    h.pump(std::chrono::milliseconds(300));  // let the last frame paint
    const std::string path = std::string(folder) + "/" + name;
    ASSERT_TRUE(h.snapshot(path)) << path;
    std::printf("wrote %s\n", path.c_str());
  }

  // The settings panel open, with a server's models offered and a far-away address typed.
  testing::WebViewHarness h(
      [&](const std::string& command, const json&, Reply reply) {
        if (command == "get_settings") {
          reply({true, settings({{"localUrl", "http://localhost:11434/v1/chat/completions"},
                                 {"localModel", "qwen2.5-coder:7b"}})});
        } else if (command == "probe_local_server") {
          reply({true, {{"valid", true}, {"models", {"llama3:latest", "qwen2.5-coder:7b"}},
                        {"host", "203.0.113.9"}, {"private", false}}});
        } else if (command == "update_check") {
          reply({true, R"({"available":false})"});
        } else if (command == "key_place") {
          reply({true, {{"place", "file"},
                        {"text", "Your key is kept in a file only you can read: "
                                 "/home/ann/.config/tarnwick/anthropic.key"}}});
        } else {
          reply({true, true});
        }
      },
      1040, 760);
  h.load_app_page();
  h.eval("document.getElementById('gear').click();");
  ASSERT_TRUE(h.wait_until([&] {
    return h.eval("return !document.getElementById('local-models').hidden;") == true;
  }));
  h.pump(std::chrono::milliseconds(300));
  const std::string path = std::string(folder) + "/settings-1040.png";
  ASSERT_TRUE(h.snapshot(path)) << path;
  std::printf("wrote %s\n", path.c_str());
}

}  // namespace
}  // namespace tarnwick
