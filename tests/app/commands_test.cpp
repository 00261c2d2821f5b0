#include "app/commands.h"

#include <gtest/gtest.h>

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
      {"save_key", Runs::main_thread},
      {"has_key", Runs::main_thread},       {"update_check", Runs::worker},
      {"open_update_page", Runs::main_thread}, {"read_usb_file", Runs::worker},
      {"open_source_file", Runs::worker},   {"save_crate", Runs::worker},
      {"show_folder", Runs::main_thread}};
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

}  // namespace
}  // namespace tarnwick
