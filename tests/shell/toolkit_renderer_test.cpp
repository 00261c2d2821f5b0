// GTK's own renderer follows the rendering path. GTK settles its renderer once per process, so
// every case runs in a fresh child of this program: `toolkit_renderer_test CHOICE` opens the
// main window as the application does and prints "<renderer> <GSK_RENDERER afterwards>".
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "shell/rendering.h"
#include "shell/window.h"

namespace tarnwick {
namespace {

int open_window(const std::string& choice_name) {
  const RenderingChoice choice = choice_name == "software"   ? RenderingChoice::software
                                 : choice_name == "hardware" ? RenderingChoice::hardware
                                                             : RenderingChoice::automatic;
  shell::prepare_toolkit_rendering(choice);
  if (!gtk_init_check()) return 1;
  shell::MainWindow w = shell::create_main_window(
      [](const std::string&, const nlohmann::json&, Reply reply) {
        reply(Outcome{true, nullptr});
      },
      shell::choose_rendering(choice));
  const char* left = g_getenv("GSK_RENDERER");
  std::printf("%s %s\n", G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(w.window))),
              left ? left : "unset");
  return 0;
}

std::string child_output(const char* self, const std::string& choice, const char* user_setting) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    if (user_setting)
      setenv("GSK_RENDERER", user_setting, 1);
    else
      unsetenv("GSK_RENDERER");
    execl(self, self, "--open-window", choice.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

const char* self_path;

// In the tests' virtual display there is no render node, so the automatic choice is software.
TEST(ToolkitRenderer, FollowsThePathAndLeavesNothingBehind) {
  struct Case {
    std::string choice;
    const char* user_setting;  // GSK_RENDERER as the user started the program, or none
    std::string expected;
  } cases[] = {
      {"automatic", nullptr, "GskCairoRenderer unset"},
      {"software", nullptr, "GskCairoRenderer unset"},
      {"hardware", nullptr, "GskGLRenderer unset"},
      {"automatic", "gl", "GskGLRenderer gl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice + (c.user_setting ? std::string(" with GSK_RENDERER=") + c.user_setting
                                            : std::string()));
    EXPECT_EQ(child_output(self_path, c.choice, c.user_setting), c.expected);
  }
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--open-window") return tarnwick::open_window(argv[2]);
  tarnwick::self_path = "/proc/self/exe";
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
