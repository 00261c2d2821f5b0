#include "app/commands.h"

#include <gtest/gtest.h>

#include "translate/test_support.h"

namespace tarnwick {
namespace {

using nlohmann::json;

// Checks run by the dispatcher before any body; no body runs here.
TEST(Dispatcher, ChecksNamesAndArgumentsInTableOrder) {
  struct Case {
    std::string name;
    json args;
    std::string rejection;                  // empty: accepted
    std::vector<std::string> accepted = {};  // the arguments handed to the body
  } cases[] = {
      {"nope", json::object(), "Command nope not found"},
      {"Translate", json::object(), "Command Translate not found"},
      {"", json::object(), "Command  not found"},
      {"translate", json::object(), "Missing argument cSource for command translate"},
      {"translate", {{"cSource", 1}},
       "Invalid argument cSource for command translate: expected a text"},
      {"translate", {{"cSource", "int x;"}}, "Missing argument mode for command translate"},
      {"translate", {{"cSource", "int x;"}, {"mode", nullptr}},
       "Invalid argument mode for command translate: expected a text"},
      {"translate", {{"cSource", "int x;"}, {"mode", "local"}},
       "Missing argument sourceLang for command translate"},
      {"translate", {{"cSource", "int x;"}, {"mode", "local"}, {"sourceLang", json::array()}},
       "Invalid argument sourceLang for command translate: expected a text"},
      {"translate", {{"sourceLang", "Go"}, {"mode", "local"}, {"cSource", "x"}, {"extra", 1}},
       "", {"x", "local", "Go"}},
      {"translate", json::array({"x", "local", "Go"}),
       "Missing argument cSource for command translate"},
      {"save_key", json::object(), "Missing argument key for command save_key"},
      {"save_key", {{"key", true}}, "Invalid argument key for command save_key: expected a text"},
      {"save_key", {{"key", " k "}}, "", {" k "}},
      {"open_update_page", {{"url", "x"}}, "Missing argument page for command open_update_page"},
      {"open_update_page", {{"page", "https://x/"}}, "", {"https://x/"}},
      {"has_key", {{"key", 1}, {"x", nullptr}}, "", {}},
      {"has_key", json(42), "", {}},
      {"key_place", {{"anything", 1}}, "", {}},
      {"update_check", {{"anything", json::array()}}, "", {}},
      {"open_source_file", json::object(), "Missing argument path for command open_source_file"},
      {"open_source_file", {{"path", "/tmp/a.c"}}, "", {"/tmp/a.c"}},
      {"save_crate",
       {{"folder", "/tmp/c"}, {"fileName", "a.c"}, {"sourceLang", "C/C++"}, {"source", "int a;"},
        {"rust", "pub fn a() {}"}},
       "Missing argument ifExists for command save_crate"},
      {"save_crate",
       {{"ifExists", "ask"}, {"rust", "r"}, {"source", "s"}, {"sourceLang", "Go"},
        {"fileName", ""}, {"folder", "/tmp/c"}},
       "", {"/tmp/c", "", "Go", "s", "r", "ask"}},
      {"show_folder", {{"folder", 1}},
       "Invalid argument folder for command show_folder: expected a text"},
      {"save_settings", {{"localUrl", ""}, {"localModel", "m"}},
       "Missing argument hostedModel for command save_settings"},
      {"save_settings",
       {{"hostedModel", "h"}, {"localModel", "m"}, {"localUrl", "u"}, {"behaviourCheck", "false"},
        {"behaviourInputs", "50"}},
       "", {"u", "m", "h", "false", "50"}},
      {"probe_local_server", json::object(),
       "Missing argument localUrl for command probe_local_server"},
      {"get_settings", json::object(), "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    auto prepared = prepare_call(command_table(), c.name, c.args);
    if (c.rejection.empty()) {
      ASSERT_TRUE(std::holds_alternative<PreparedCall>(prepared));
      EXPECT_EQ(std::get<PreparedCall>(prepared).args, c.accepted);
      EXPECT_EQ(std::get<PreparedCall>(prepared).command->name, c.name);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(prepared));
      EXPECT_EQ(std::get<std::string>(prepared), c.rejection);
    }
  }
}

TEST(Dispatcher, TableHasExactlyItsCommandsWhereTheyRun) {
  std::vector<std::pair<std::string, Runs>> seen;
  for (const Command& c : command_table()) seen.emplace_back(std::string(c.name), c.runs);
  const std::vector<std::pair<std::string, Runs>> expected = {
      {"translate", Runs::translate_queue}, {"check_behaviour", Runs::translate_queue},
      {"fix_behaviour", Runs::translate_queue}, {"stop_translation", Runs::main_thread},
      {"save_key", Runs::worker},
      {"has_key", Runs::worker},            {"key_place", Runs::worker},
      {"update_check", Runs::worker},
      {"open_update_page", Runs::main_thread}, {"read_usb_file", Runs::worker},
      {"open_source_file", Runs::worker},   {"save_crate", Runs::worker},
      {"show_folder", Runs::main_thread},   {"get_settings", Runs::worker},
      {"save_settings", Runs::worker},      {"probe_local_server", Runs::worker},
      {"open_project", Runs::worker},       {"set_project_output", Runs::worker},
      {"recent_projects", Runs::worker},    {"project_units", Runs::worker},
      {"preview_project", Runs::worker},    {"run_project", Runs::worker},
      {"stop_project", Runs::main_thread},  {"project_unit", Runs::worker},
      {"open_project_report", Runs::main_thread}};
  EXPECT_EQ(seen, expected);
}

TEST(Dispatcher, AbnormalEndGivesTheCommandsFallbackOrARejection) {
  const std::vector<Command> table = {
      {"boom", {}, Runs::worker,
       [](const std::vector<std::string>&) -> Outcome { throw std::runtime_error("bad"); },
       R"({"available":false})"},
      {"bang", {}, Runs::main_thread,
       [](const std::vector<std::string>&) -> Outcome { throw std::runtime_error("bad"); }},
  };
  const Outcome boom = std::get<PreparedCall>(prepare_call(table, "boom", {})).run();
  EXPECT_TRUE(boom.ok);
  EXPECT_EQ(boom.value, R"({"available":false})");
  const Outcome bang = std::get<PreparedCall>(prepare_call(table, "bang", {})).run();
  EXPECT_FALSE(bang.ok);
  EXPECT_EQ(bang.value, "Internal error: bad");
}

// The settings commands against real files and a scripted server, and a translation that
// goes where they say.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", (tmp / "config").string());
    env.set("XDG_CACHE_HOME", (tmp / "cache").string());
  }
  Outcome run(const std::string& name, const json& args) {
    auto prepared = prepare_call(command_table(), name, args);
    if (!std::holds_alternative<PreparedCall>(prepared)) {
      ADD_FAILURE() << std::get<std::string>(prepared);
      return {false, nullptr};
    }
    return std::get<PreparedCall>(prepared).run();
  }
  testing::TempDir tmp;
  testing::ScopedEnv env;
};

TEST_F(SettingsCommands, ShowSaveAndRefuseWhatIsNoAddress) {
  const json defaults = {{"localUrl", "http://localhost:1234/v1/chat/completions"},
                         {"localModel", "local-model"},
                         {"hostedModel", "claude-sonnet-5"}};
  Outcome got = run("get_settings", json::object());
  ASSERT_TRUE(got.ok);
  json expected = defaults;
  expected["behaviourCheck"] = true;
  expected["behaviourInputs"] = 1000;
  expected["defaults"] = defaults;
  expected["localHost"] = "localhost";
  expected["localPrivate"] = true;
  expected["notice"] = "";
  EXPECT_EQ(got.value, expected);

  const Outcome refused =
      run("save_settings", {{"localUrl", "gpu.lan:1234"}, {"localModel", ""}, {"hostedModel", ""},
                            {"behaviourCheck", "true"}, {"behaviourInputs", ""}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "The local server address must be an http:// or https:// address, "
                           "such as http://localhost:1234/v1/chat/completions.");
  EXPECT_FALSE(std::filesystem::exists(tmp / "config" / "tarnwick" / "settings.json"));

  const Outcome saved = run("save_settings", {{"localUrl", " http://203.0.113.9:8000/v1/chat/completions "},
                                              {"localModel", "llama3"},
                                              {"hostedModel", ""},
                                              {"behaviourCheck", "false"},
                                              {"behaviourInputs", "250"}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["localUrl"], "http://203.0.113.9:8000/v1/chat/completions");
  EXPECT_EQ(saved.value["localHost"], "203.0.113.9");
  EXPECT_EQ(saved.value["localPrivate"], false);
  got = run("get_settings", json::object());
  EXPECT_EQ(got.value, saved.value);
  EXPECT_EQ(got.value["localModel"], "llama3");
  EXPECT_EQ(got.value["hostedModel"], "claude-sonnet-5");
  EXPECT_EQ(got.value["behaviourCheck"], false);
  EXPECT_EQ(got.value["behaviourInputs"], 250);

  testing::write_file(tmp / "config" / "tarnwick" / "settings.json", "{oops");
  got = run("get_settings", json::object());
  EXPECT_EQ(got.value["localUrl"], defaults["localUrl"]);
  EXPECT_TRUE(got.value["notice"].get<std::string>().find(" is damaged (") != std::string::npos)
      << got.value;
}

TEST_F(SettingsCommands, ProbeOffersTheServersModelsAndSaysWhereItIs) {
  testing::ScriptedServer server([](size_t, const auto&) {
    return testing::ScriptedReply{200, R"({"data":[{"id":"a"},{"id":"b"}]})"};
  });
  Outcome probe = run("probe_local_server", {{"localUrl", server.url("/v1/chat/completions")}});
  ASSERT_TRUE(probe.ok);
  EXPECT_EQ(probe.value, json({{"valid", true}, {"models", {"a", "b"}}, {"host", "127.0.0.1"},
                               {"private", true}}));
  probe = run("probe_local_server", {{"localUrl", "localhost:1234"}});
  EXPECT_EQ(probe.value["valid"], false);
  EXPECT_EQ(probe.value["models"], json::array());
}

TEST_F(SettingsCommands, ATranslationAsksTheChosenServerForTheChosenModel) {
  testing::ScriptedServer server([](size_t, const auto&) {
    return testing::ScriptedReply{
        200, json{{"choices", {{{"message", {{"content", "```rust\npub fn a() {}\n```"}}}}}}}
                 .dump()};
  });
  // A key there is to be had is still never sent to the local server.
  env.set("ANTHROPIC_API_KEY", "sk-ant-secret");
  ASSERT_TRUE(run("save_settings", {{"localUrl", server.url("/custom/v1/chat/completions")},
                                    {"localModel", "qwen2.5-coder:7b"},
                                    {"hostedModel", ""},
                                    {"behaviourCheck", "true"},
                                    {"behaviourInputs", ""}})
                  .ok);
  const Outcome translated =
      run("translate", {{"cSource", "void a(void) {}"}, {"mode", "local"}, {"sourceLang", "C/C++"}});
  ASSERT_TRUE(translated.ok) << translated.value;
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/custom/v1/chat/completions");
  EXPECT_EQ(json::parse(server.requests()[0].body).at("model"), "qwen2.5-coder:7b");
  EXPECT_FALSE(server.requests()[0].has_header("x-api-key"));
  EXPECT_FALSE(server.requests()[0].has_header("authorization"));
  EXPECT_EQ(server.requests()[0].body.find("sk-ant-secret"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
