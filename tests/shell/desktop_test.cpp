#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/desktop.h"
#include "shell/webview_harness.h"

namespace tarnwick {
namespace {

using nlohmann::json;

// The page reaches files only where the user pointed it: a path that no chooser returned and
// no drop brought is refused before the core sees it; everything else passes through.
TEST(FileChoosers, PathsTheUserDidNotHandOverAreRefused) {
  std::vector<std::string> reached;
  testing::WebViewHarness h([](const std::string&, const json&, Reply reply) {
    reply({true, nullptr});
  });
  const shell::CommandHandler handler = shell::with_file_choosers(
      h.window(), [&](const std::string& name, const json&, Reply reply) {
        reached.push_back(name);
        reply({true, "core"});
      });
  const auto call = [&](const std::string& name, const json& args) {
    Outcome answer{true, nullptr};
    handler(name, args, [&](const Outcome& o) { answer = o; });
    return answer;
  };
  const std::string open_refusal = "Refused: open a file with Open, or drop it on the window.";
  const std::string save_refusal = "Refused: choose where to save the crate with Save.";
  const std::vector<std::pair<std::string, json>> refused = {
      {"open_source_file", {{"path", "/etc/passwd"}}},
      {"save_crate",
       {{"folder", "/root"}, {"fileName", "a.c"}, {"sourceLang", "C/C++"}, {"source", "s"},
        {"rust", "r"}, {"ifExists", "replace"}}},
      {"show_folder", {{"folder", "/usr/bin"}}},
  };
  for (const auto& [name, args] : refused) {
    const Outcome answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, name == "open_source_file" ? open_refusal : save_refusal) << name;
  }
  EXPECT_TRUE(reached.empty());

  // Other commands, and requests the dispatcher itself must refuse, reach the core.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"has_key", json::object()},
           {"open_source_file", json::object()},
           {"open_source_file", {{"path", 7}}},
           {"save_crate", json::array()}}) {
    EXPECT_EQ(call(name, args).value, "core") << name << " " << args.dump();
  }
  EXPECT_EQ(reached.size(), 4u);
}

// Projects are translated only from folders the user opened (or opened before: the core's
// remembered list grants them) into output folders the user chose or the core remembered.
TEST(FileChoosers, ProjectsRunOnlyOnFoldersTheUserChose) {
  std::vector<std::string> reached;
  testing::WebViewHarness h([](const std::string&, const json&, Reply reply) {
    reply({true, nullptr});
  });
  const shell::CommandHandler handler = shell::with_file_choosers(
      h.window(), [&](const std::string& name, const json&, Reply reply) {
        reached.push_back(name);
        if (name == "recent_projects")
          return reply({true, json::array({{{"source", "/home/u/proj"}, {"out", "/home/u/out"},
                                            {"name", "proj"}, {"exists", true}}})});
        reply({true, "core"});
      });
  const auto call = [&](const std::string& name, const json& args) {
    Outcome answer{true, nullptr};
    handler(name, args, [&](const Outcome& o) { answer = o; });
    return answer;
  };
  const json run = {{"source", "/home/u/proj"}, {"out", "/home/u/out"}, {"mode", "local"},
                    {"leftOut", "[]"}, {"budget", "0"}};
  const std::vector<std::pair<std::string, json>> requests = {
      {"open_project", {{"folder", "/home/u/proj"}}},
      {"project_units", {{"folder", "/home/u/proj"}}},
      {"preview_project", {{"folder", "/home/u/proj"}, {"mode", "local"}, {"leftOut", "[]"}}},
      {"set_project_output", {{"folder", "/home/u/proj"}, {"out", "/home/u/out"}}},
      {"run_project", run},
      {"project_unit", {{"out", "/home/u/out"}, {"unit", "f"}, {"mode", "local"}}},
      {"open_project_report", {{"out", "/home/u/out"}}},
      {"show_folder", {{"folder", "/home/u/out"}}},
  };
  for (const auto& [name, args] : requests) {
    const Outcome answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("Refused: ")) << name;
  }
  EXPECT_TRUE(reached.empty());
  // Once the core lists them as the user's own projects, they pass.
  ASSERT_TRUE(call("recent_projects", json::object()).ok);
  for (const auto& [name, args] : requests) EXPECT_EQ(call(name, args).value, "core") << name;
  // Another folder still does not, even beside a granted one.
  json elsewhere = run;
  elsewhere["out"] = "/home/u/proj/../../../etc";
  EXPECT_FALSE(call("run_project", elsewhere).ok);
}

}  // namespace
}  // namespace tarnwick
