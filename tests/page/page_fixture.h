#pragma once

// The page's tests' fixture: the real page in the real web view, reaching a scripted core through
// the real bridge.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "shell/webview_harness.h"

namespace tarnwick {
namespace {

using nlohmann::json;

struct Call {
  std::string name;
  json args;
};

// The settings as the core gives them: the defaults unless changed.
inline json settings(const json& changes = json::object(), const std::string& notice = "") {
  const json defaults = {{"localUrl", "http://localhost:1234/v1/chat/completions"},
                         {"localModel", "local-model"},
                         {"hostedModel", "claude-sonnet-5"}};
  json s = defaults;
  s["behaviourCheck"] = true;
  s["behaviourInputs"] = 1000;
  s.update(changes);
  s["defaults"] = defaults;
  s["localHost"] = s.value("localHost", "localhost");
  s["localPrivate"] = s.value("localPrivate", true);
  s["notice"] = notice;
  return s;
}

// The core as each case scripts it: answers by command name, or holds the call for the test
// to answer later (a translation still running).
struct ScriptedCore {
  std::vector<Call> calls;
  std::map<std::string, Outcome> answers;
  std::vector<std::pair<std::string, Reply>> held;
  // Commands the real core answers, as its table runs them, on the page's thread.
  std::vector<Command> live;

  void reset() {
    calls.clear();
    held.clear();
    live.clear();
    answers = {
        {"update_check", {true, R"({"available":false})"}},
        {"has_key", {true, false}},
        {"ping", {true, "pong"}},
        // A compiled translation is checked at once; cases about the check hold it.
        {"check_behaviour", {true, json{{"summary", "Behaviour: the check is for C and C++ for now."},
                                        {"lines", json::array()},
                                        {"safety", json::array()},
                                        {"differences", ""},
                                        {"stopped", false}}}},
        {"get_settings", {true, settings()}},
        {"key_place",
         {true, {{"place", "keyring"}, {"text", "Your key is kept in your keyring."}}}},
        {"probe_local_server",
         {true, {{"valid", true}, {"models", json::array()}, {"host", "localhost"},
                 {"private", true}}}},
    };
  }
  void handle(const std::string& name, const json& args, Reply reply) {
    calls.push_back({name, args});
    for (const Command& c : live) {
      if (c.name != name) continue;
      auto prepared = prepare_call(live, name, args);
      if (auto* why = std::get_if<std::string>(&prepared)) return reply({false, *why});
      return reply(std::get<PreparedCall>(prepared).run());
    }
    if (auto it = answers.find(name); it != answers.end()) {
      reply(it->second);
    } else {
      held.emplace_back(name, std::move(reply));
    }
  }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const auto& call : calls) n += call.name == name;
    return n;
  }
  const Call* last(const std::string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    return nullptr;
  }
};

// JS literal for a text, for splicing test data into scripts.
inline std::string js(const std::string& text) {
  return json(text).dump();
}

class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    core_ = new ScriptedCore;
    h_ = new testing::WebViewHarness([](const std::string& name, const json& args, Reply reply) {
      core_->handle(name, args, std::move(reply));
    });
  }
  static void TearDownTestSuite() {
    delete h_;
    delete core_;
  }

  // A page of the previous case may still have a call on its way (a timer that fired as the
  // case ended); a blank page in between takes the old one down before the count starts.
  void SetUp() override {
    h_->load_test_page("<!doctype html>", "blank.html");
    h_->pump(std::chrono::milliseconds(0));
    core_->reset();
  }

  // Loads a fresh page and waits until its start-up calls have been answered.
  void load() {
    h_->load_app_page();
    ASSERT_TRUE(h_->wait_until([] { return core_->count("has_key") >= 1; }));
    barrier();
  }

  // Requests reach the core in the order the page makes them, so once a later request has
  // been answered every earlier one has been seen, and its answer delivered.
  void barrier() { ASSERT_EQ(h_->eval("return await tarnwick.invoke('ping');"), "pong"); }

  json eval(const std::string& body) { return h_->eval(body); }
  std::string text_of(const std::string& id) {
    return eval("return document.getElementById(" + js(id) + ").textContent;").get<std::string>();
  }
  std::string class_of(const std::string& id) {
    return eval("return document.getElementById(" + js(id) + ").className;").get<std::string>();
  }
  bool shown(const std::string& id) {
    return eval("const e = document.getElementById(" + js(id) +
                "); return !e.hidden && getComputedStyle(e).display !== 'none';")
        .get<bool>();
  }
  void click(const std::string& selector) {
    eval("document.querySelector(" + js(selector) + ").click();");
  }
  void set_input(const std::string& id, const std::string& value) {
    eval("document.getElementById(" + js(id) + ").value = " + js(value) + ";");
  }
  // A key press as the user makes it, on the given element.
  void press(const std::string& selector, const std::string& modifiers) {
    eval("document.querySelector(" + js(selector) +
         ").dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: "
         "true" +
         modifiers + "}));");
  }
  bool wait_for(const std::string& condition) {
    return h_->wait_until([&] { return eval("return !!(" + condition + ");") == true; });
  }
  void answer_held(const std::string& name, const Outcome& outcome) {
    for (auto it = core_->held.begin(); it != core_->held.end(); ++it) {
      if (it->first == name) {
        Reply reply = std::move(it->second);
        core_->held.erase(it);
        reply(outcome);
        return;
      }
    }
    ADD_FAILURE() << "no held call " << name;
  }

  static ScriptedCore* core_;
  static testing::WebViewHarness* h_;
};

ScriptedCore* PageTest::core_ = nullptr;
testing::WebViewHarness* PageTest::h_ = nullptr;

}  // namespace
}  // namespace tarnwick
