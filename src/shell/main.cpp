#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/commands.h"
#include "base/identity.h"
#include "app/runner.h"
#include "app/startup.h"
#include "cli/cli.h"
#include "shell/rendering.h"
#include "shell/window.h"

#ifdef TARNWICK_JEMALLOC
// Read by jemalloc as it starts (see src/shell/CMakeLists.txt). The toolkit and the web view
// allocate zeroed buffers of the window's size several times per key typed. jemalloc zeroes a
// block it reuses either by writing zeroes or by handing its pages back to the kernel, after
// which each page faults in again when written (100,000 faults a typed line, and typing was
// late). It writes zeroes where it is told to ask for huge pages, so it is told to; main() then
// turns huge pages off for the process, so that asking changes nothing else.
extern "C" {
const char* malloc_conf = "thp:always";
}
#endif

namespace {

std::string display_failure() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return "no display is available";
  return std::string("cannot open display ") + (x11 && *x11 ? x11 : wayland);
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick;
#ifdef TARNWICK_JEMALLOC
  // Huge pages would hold memory the process does not use (75 MiB more at start in the window).
  ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
#endif
  const std::vector<std::string> args(argv + 1, argv + argc);
  // `tarnwick translate|project|help ...`: no window, no display, nothing of GTK or GLib's
  // user interface touched.
  if (cli::is_command(args)) return cli::command_line_main(args);
  const Result<StartOptions> options = read_start_options(args);
  if (!options) {
    std::fprintf(stderr, "%s could not start: %s\n", PRODUCT_NAME, options.error().c_str());
    return 1;
  }
  if (options.value().help) {
    std::fputs(START_HELP, stdout);
    return 0;
  }
  g_set_prgname(PACKAGE_NAME);
  g_set_application_name(PRODUCT_NAME);
  if (!gtk_init_check()) {
    std::fprintf(stderr, "%s could not start: %s\n", PRODUCT_NAME, display_failure().c_str());
    return 1;
  }
  const RenderingPath rendering = shell::choose_rendering(options.value().rendering);
  shell::install_embedded_assets();

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The page's first request comes once the loop runs, after the runner exists.
  std::unique_ptr<CommandRunner> runner;
  shell::MainWindow main_window = shell::create_main_window(
      [&runner](const std::string& name, const nlohmann::json& args, Reply reply) {
        runner->dispatch(name, args, std::move(reply));
      },
      rendering);
  const AppHandle app = shell::app_handle_for(main_window.view);
  const std::vector<Command> commands = make_command_table(app);
  runner = std::make_unique<CommandRunner>(commands, shell::post_to_main);
  g_signal_connect_swapped(main_window.window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  // Asked to end by the session or a terminal: end as a closed window does, children included.
  for (int signum : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(signum, quit_loop, loop);
  gtk_window_present(main_window.window);
  on_ready(app);

  g_main_loop_run(loop);
  on_quit();
  // Workers (a translation, the drive watcher) are not waited for: the process ends now.
  std::fflush(nullptr);
  _exit(0);
}
