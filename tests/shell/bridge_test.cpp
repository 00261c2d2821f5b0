/*
 * Runs pages in a real web view and checks the link between their script and the application's
 * core. A page calls tarnwick.invoke, the harness passes the name and arguments to a C++ handler,
 * and the Reply given to that handler settles the page's promise; events travel the other way,
 * from emit to the listeners. The Bridge tests share one web view and swap the handler behind it,
 * while the last test puts the real command table there. Results come back through h().eval, which
 * runs script in the page and returns its value as JSON.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <httplib.h>

#include "app/commands.h"
#include "app/runner.h"
#include "shell/webview_harness.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// The word "page" in the paragraph is read back by the test on script-like results, to see that
// the document was not replaced.
constexpr const char* BLANK_PAGE = "<!DOCTYPE html><html><body><p id=p>page</p></body></html>";

// One web view for the suite: a web process costs about a second to start.
class Bridge : public ::testing::Test {
 protected:
  struct Call {
    std::string name;
    json args;
  };
  // The harness callback reads the static pointers at each call, so a test can install another
  // handler without building a new web view.
  static void SetUpTestSuite() {
    calls_ = new std::vector<Call>;
    handler_ = new shell::CommandHandler;
    harness_ = new testing::WebViewHarness([](const std::string& name, const json& args,
                                               Reply reply) {
      // Recorded before the handler runs, so a call counts even if its handler never answers, and
      // an empty list means that nothing got through.
      calls_->push_back({name, args});
      (*handler_)(name, args, std::move(reply));
    });
  }
  // The harness goes first because its callback uses the other two.
  static void TearDownTestSuite() {
    delete harness_;
    delete handler_;
    delete calls_;
  }
  // Resets what tests share: the record, the handler, which echoes its arguments by default, and
  // the page. Loading a page anew also drops window variables such as seen or pwned from the test
  // before.
  void SetUp() override {
    calls_->clear();
    *handler_ = [](const std::string&, const json& args, Reply reply) {
      reply(Outcome{true, args});
    };
    h().load_test_page(BLANK_PAGE);
  }
  static testing::WebViewHarness& h() { return *harness_; }
  static std::vector<Call>& calls() { return *calls_; }
  // The handler stays until the next call or the next SetUp, so one that captures a test's locals
  // must not be reached after that test ends.
  static void answer_with(shell::CommandHandler handler) { *handler_ = std::move(handler); }

 private:
  static inline std::vector<Call>* calls_;
  static inline shell::CommandHandler* handler_;
  static inline testing::WebViewHarness* harness_;
};

TEST_F(Bridge, InvokeResolvesWithTheResultAndRejectsWithTheError) {
  answer_with([](const std::string& name, const json& args, Reply reply) {
    if (name == "ok") return reply(Outcome{true, args.value("v", json())});
    reply(Outcome{false, "It went wrong: " + name});
  });
  // The JSON text of each value is also a valid JavaScript literal, so it can be pasted into the
  // script as it is.
  for (const json& v : {json("text"), json(true), json(nullptr), json(12.5)}) {
    EXPECT_EQ(h().eval("return await tarnwick.invoke('ok', {v: " + v.dump() + "});"), v);
  }
  EXPECT_EQ(h().eval("try { await tarnwick.invoke('broken'); return 'resolved'; }"
                     "catch (e) { return {type: typeof e, e}; }"),
            json({{"type", "string"}, {"e", "It went wrong: broken"}}));
  // No argument object reaches the core as an empty object.
  h().eval("return await tarnwick.invoke('ok');");
  // An ASSERT, because calling back() on an empty vector is undefined.
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls().back().args, json::object());
}

TEST_F(Bridge, EveryCallIsAnsweredEvenWhenTheHandlerDropsIt) {
  // The Reply is destroyed unanswered when the handler returns, and that has to reject the
  // promise; otherwise the page would wait for ever.
  answer_with([](const std::string&, const json&, Reply) {});
  EXPECT_EQ(h().eval("try { await tarnwick.invoke('lost'); return 'resolved'; }"
                     "catch (e) { return e; }"),
            "The command ended without an answer.");
}

TEST_F(Bridge, AnswersGivenLaterFromTheMainLoopArrive) {
  // Keeping the replies here prevents the "ended without an answer" rejection while the calls are
  // pending.
  std::vector<Reply> held;
  answer_with([&](const std::string&, const json& args, Reply reply) {
    held.push_back(std::move(reply));
    (void)args;
  });
  h().eval("window.got = []; for (const n of [1, 2, 3]) tarnwick.invoke('slow', {n})"
           ".then((v) => got.push(v)); return null;");
  ASSERT_TRUE(h().wait_until([&] { return held.size() == 3; }));
  // Answered as 3, 1, 2, so a bridge that matched answers to calls by order and not by call would
  // show up in the values received.
  held[2](Outcome{true, 3});
  held[0](Outcome{true, 1});
  held[1](Outcome{true, 2});
  // Destroying replies that were already used must not answer a second time.
  held.clear();
  ASSERT_TRUE(h().wait_until([&] { return h().eval("return got.length;") == 3; }));
  EXPECT_EQ(h().eval("return got;"), json({3, 1, 2}));
}

TEST_F(Bridge, ResultShapedLikeScriptIsDeliveredAsTextAndNeverRuns) {
  // Each text tries to leave a different context: a bare expression, double quotes, single quotes,
  // a script element, a template literal and an escaped quote.
  const std::vector<std::string> hostile = {
      "(()=>{document.body.innerHTML='gotcha'})()",
      "\"); window.pwned = 1; (\"",
      "'; window.pwned = 1; '",
      "</script><script>window.pwned = 1</script>",
      "`${window.pwned = 1}`",
      "\\\"); window.pwned = 1; //",
  };
  // Results and errors are both tried, since a handler's text can reach the page either way.
  for (const std::string& text : hostile) {
    answer_with([&](const std::string&, const json&, Reply reply) { reply(Outcome{true, text}); });
    EXPECT_EQ(h().eval("return await tarnwick.invoke('x');"), text);
    answer_with([&](const std::string&, const json&, Reply reply) { reply(Outcome{false, text}); });
    EXPECT_EQ(h().eval("try { await tarnwick.invoke('x'); } catch (e) { return e; }"), text);
  }
  EXPECT_EQ(h().eval("return [typeof window.pwned, document.getElementById('p').textContent];"),
            json({"undefined", "page"}));
}

TEST_F(Bridge, EventPayloadsArriveUnchanged) {
  std::string controls;
  // Covers 0x00 to 0x1F, then 0x7F below. The zero byte comes first, so any step treating the text
  // as a C string would deliver nothing of it.
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls.push_back('\x7f');
  // The separators U+2028 and U+2029 are legal inside JSON but used to end a line in JavaScript
  // strings. The 2 MiB text finishes with "end" so that a cut would be noticed.
  const std::vector<json> payloads = {
      json({{"mount", "/media/u/STICK"}, {"files", json::array()}}),
      json("quotes \" ' ` and backslashes \\ \\\\ \\u0041"),
      json("</script><script>window.pwned = 1</script>"),
      json("line\xE2\x80\xA8separators\xE2\x80\xA9here"),
      json("Ünïcödé ✦ 🔒 日本語"),
      json(controls),
      json(std::string(2 * 1024 * 1024, 'x') + "end"),
      json({{"nested", {{"list", {1, "two", nullptr, false}}}}}),
  };
  // The listener for another event would add an extra item if events went to the wrong name, and
  // the comparison by position would then fail.
  h().eval("window.seen = []; await tarnwick.listen('usb-code-found', (e) => "
           "seen.push(e.payload)); await tarnwick.listen('other', (e) => seen.push('other'));"
           "return null;");
  for (const json& p : payloads) h().emit("usb-code-found", p.dump());
  ASSERT_TRUE(h().wait_until(
      [&] { return h().eval("return seen.length;") == static_cast<int>(payloads.size()); }));
  const json seen = h().eval("return seen;");
  for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(seen[i], payloads[i]) << i;
  EXPECT_EQ(h().eval("return typeof window.pwned;"), "undefined");
}

TEST_F(Bridge, EventsFromOtherThreadsArriveInOrder) {
  h().eval("window.seen = []; await tarnwick.listen('tick', (e) => seen.push(e.payload));"
           "return null;");
  AppHandle app = shell::app_handle_for(h().view());
  std::thread sender([app] {
    for (int i = 0; i < 50; ++i) app.emit("tick", std::to_string(i));
  });
  // The main thread is blocked here, so emit must queue its events and return without waiting for
  // the main loop, or the two threads would hang.
  sender.join();
  ASSERT_TRUE(h().wait_until([&] { return h().eval("return seen.length;") == 50; }));
  json expected = json::array();
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(h().eval("return seen;"), expected);
}

TEST_F(Bridge, MalformedMessagesAreRefused) {
  // Posts straight to the message port, because invoke would build a well-formed request. The five
  // tries are a number, broken JSON, an array, an object without a command and a command that is
  // not a text; each gets a normal answer with ok false.
  const json answers = h().eval(R"JS(
    const port = window.webkit.messageHandlers.tarnwick;
    const tries = [42, '{', '[]', JSON.stringify({args: {}}), JSON.stringify({command: 7})];
    const out = [];
    for (const t of tries) out.push(JSON.parse(await port.postMessage(t)));
    return out;)JS");
  ASSERT_EQ(answers.size(), 5u);
  for (const json& a : answers) EXPECT_EQ(a, json({{"ok", false}, {"value", "Refused: malformed request."}}));
  EXPECT_TRUE(calls().empty());
}

// The page stays on the application's own origin and fetches nothing from elsewhere.
TEST_F(Bridge, PageNeverLeavesTheAppOriginNorLoadsRemoteContent) {
  // Counts whatever reaches it, and its answer would call the core if it ever ran in the page. A
  // single request is therefore enough to fail the test.
  httplib::Server server;
  std::atomic<int> requests{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("<html><body><script>window.webkit.messageHandlers.tarnwick.postMessage("
                    "JSON.stringify({command: 'evil'}))</script></body></html>",
                    "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();  // else stop() below may be missed
  const std::string remote = "http://127.0.0.1:" + std::to_string(port);

  h().load_test_page("<!DOCTYPE html><html><body>"
                     "<img src='" + remote + "/img.png'>"
                     "<link rel=stylesheet href='" + remote + "/s.css'>"
                     "<script src='" + remote + "/s.js'></script>"
                     "<iframe src='" + remote + "/frame'></iframe>"
                     "<a id=away href='" + remote + "/a'>away</a>"
                     "<a id=popup target=_blank href='" + remote + "/b'>popup</a>"
                     "<form id=f action='" + remote + "/form' method=post><input name=x></form>"
                     "</body></html>",
                     "remote.html");
  h().eval("try { await fetch('" + remote + "/fetch'); } catch (e) {} return null;");
  h().eval("document.getElementById('away').click(); return null;");
  h().eval("document.getElementById('popup').click(); return null;");
  h().eval("try { document.getElementById('f').submit(); } catch (e) {} return null;");
  h().eval("window.open('" + remote + "/open'); return null;");
  h().eval("location.href = '" + remote + "/location'; return null;");
  // Nothing is expected to happen, so there is no condition to wait for; the loop runs for a fixed
  // time to let an unwanted request arrive.
  h().pump(milliseconds(1500));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(h().view())), "tarnwick://app/remote.html");
  EXPECT_EQ(requests.load(), 0);

  // A page of another origin, loaded by any means, never gets to reach the core.
  webkit_web_view_load_uri(h().view(), (remote + "/direct").c_str());
  // This HTML is handed over directly with the remote address as its base, so it needs no request
  // and the server cannot notice it. The empty call list below is what shows that its script did
  // not reach the core.
  webkit_web_view_load_html(h().view(), "<script>window.webkit.messageHandlers.tarnwick"
                            ".postMessage(JSON.stringify({command: 'evil'}))</script>",
                            (remote + "/").c_str());
  h().pump(milliseconds(1500));
  EXPECT_TRUE(shell::is_app_uri(webkit_web_view_get_uri(h().view())));
  EXPECT_EQ(requests.load(), 0);
  EXPECT_TRUE(calls().empty());
  // The server has to stop before the join, as listen_after_bind returns only then.
  server.stop();
  serving.join();
}

TEST(AppUri, OnlyTheApplicationsOwnOrigin) {
  for (const char* uri : {"tarnwick://app", "tarnwick://app/", "tarnwick://app/index.html",
                          "tarnwick://app/index.html?x#y"})
    EXPECT_TRUE(shell::is_app_uri(uri)) << uri;
  // Near misses: a longer host, the name placed before an @, missing slashes, another scheme with
  // the same host. The comparison is case-sensitive, so an upper-case scheme is refused too.
  for (const char* uri : {"", "tarnwick://apps/index.html", "tarnwick://app.evil/",
                          "tarnwick://app@evil/", "tarnwick:app", "https://app/", "about:blank",
                          "data:text/html,x", "file:///tmp/x.html", "TARNWICK://app/"})
    EXPECT_FALSE(shell::is_app_uri(uri)) << uri;
}

// The real command table behind the real bridge: the dispatcher's rejections reach the page.
TEST(BridgeWithCore, DispatcherRejectionsReachThePage) {
  // Declared before the harness so that it outlives it, since the harness callback refers to it.
  CommandRunner runner(command_table(), shell::post_to_main);
  testing::WebViewHarness h([&](const std::string& name, const json& args, Reply reply) {
    runner.dispatch(name, args, std::move(reply));
  });
  h.load_test_page(BLANK_PAGE, "core.html");
  const auto rejection = [&](const std::string& call) {
    return h.eval("try { await " + call + "; return 'resolved'; } catch (e) { return e; }");
  };
  EXPECT_EQ(rejection("tarnwick.invoke('launch_missiles')"), "Command launch_missiles not found");
  EXPECT_EQ(rejection("tarnwick.invoke('translate', {cSource: 5})"),
            "Invalid argument cSource for command translate: expected a text");
  // cSource and mode are fine here, so the message must name the one that is absent.
  EXPECT_EQ(rejection("tarnwick.invoke('translate', {cSource: 'x', mode: 'local'})"),
            "Missing argument sourceLang for command translate");
  EXPECT_EQ(rejection("tarnwick.invoke('open_update_page')"),
            "Missing argument page for command open_update_page");
  // An argument the command does not know is no reason for a rejection. Only the type is checked,
  // because whether a key exists depends on the machine.
  EXPECT_EQ(h.eval("return typeof await tarnwick.invoke('has_key', {ignored: 1});"), "boolean");
}

}  // namespace
}  // namespace tarnwick
