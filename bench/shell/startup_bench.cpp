// Start-up cost of the shell against a bare web view showing the same embedded page.
//
// For each of several rounds, starts this program three times as a child: in "app" mode (the
// application's own window, bridge, command runner and choice of rendering path), in "bare"
// mode (a plain GTK window and web view with the engine's defaults and the least glue that
// lets the page send a message), and in "bare-same-path" mode (that bare view, drawn along the
// path the application chooses on this machine). For each it reports:
//   - the time from process start until the page's first command reaches the native side;
//   - the time from process start until the page is drawn in the window. After every frame
//     the window paints (its frame clock's "after-paint"), the child reads the window's pixels
//     back from the X server and looks at the web view's area: the frame counts once that area
//     shows the page (mostly its near-black background, with lighter text on it) instead of
//     the empty view, which is white. No timer takes part; the web process draws on its own,
//     and every picture it hands over makes the window paint a frame;
//   - the resident memory of the process and its web processes once the page is idle.
// Prints the medians and the ratios app/bare, then the bare view on the application's path
// and the ratios app/that (the shell's own cost). Needs an X display (run it under xvfb-run).
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "app/commands.h"
#include "app/runner.h"
#include "shell/rendering.h"
#include "shell/window.h"
#include "shell/window_pixels.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int IDLE_MS = 3000;  // after the page is drawn and has called, before memory is read

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// Resident kilobytes of `pid` and all its descendants.
long rss_tree_kb(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> procs;  // pid, parent
  DIR* dir = opendir("/proc");
  while (dirent* e = readdir(dir)) {
    const pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    procs.emplace_back(pid, parent);
  }
  closedir(dir);
  std::vector<pid_t> tree = {root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, parent] : procs)
      if (parent == tree[i]) tree.push_back(pid);
  long total = 0;
  for (pid_t pid : tree) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) total += atol(line.c_str() + 6);
  }
  return total;
}

bool command_seen = false, paint_seen = false;

// Once the page has both called and been drawn: memory once idle, then the child ends.
void maybe_finish() {
  if (!command_seen || !paint_seen) return;
  g_timeout_add(IDLE_MS, +[](gpointer) -> gboolean {
    printf("rss_kb=%ld\n", rss_tree_kb(getpid()));
    fflush(stdout);
    _exit(0);
  }, nullptr);
}

void first_command_arrived() {
  if (command_seen) return;
  command_seen = true;
  printf("first_command_us=%lld\n", now_us());
  fflush(stdout);
  maybe_finish();
}

void page_drawn() {
  if (paint_seen) return;
  paint_seen = true;
  printf("first_paint_us=%lld\n", now_us());
  fflush(stdout);
  maybe_finish();
}

// The path the application takes on this machine, told to the parent once.
tarnwick::RenderingPath machine_rendering() {
  using namespace tarnwick;
  const RenderingPath path = shell::choose_rendering(RenderingChoice::automatic);
  printf("rendering=%s\n", path == RenderingPath::hardware ? "hardware" : "software");
  return path;
}

int run_app() {
  using namespace tarnwick;
  const RenderingPath rendering = machine_rendering();
  shell::install_embedded_assets();
  CommandRunner runner(command_table(), shell::post_to_main);
  shell::MainWindow w = shell::create_main_window(
      [&runner](const std::string& name, const nlohmann::json& args, Reply reply) {
        first_command_arrived();
        runner.dispatch(name, args, std::move(reply));
      },
      rendering);
  gtk_window_present(w.window);
  testing::on_page_drawn(w.window, GTK_WIDGET(w.view), page_drawn);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}

// The least a bare view needs: the page's files from memory, each by its path, and a message
// handler that answers.
// With `same_path`, the view is drawn along the path the application chooses here; without,
// it keeps the engine's defaults.
int run_bare(bool same_path) {
  webkit_web_context_register_uri_scheme(
      webkit_web_context_get_default(), "tarnwick",
      +[](WebKitURISchemeRequest* request, gpointer) {
        const std::string path = webkit_uri_scheme_request_get_path(request);
        GBytes* file = g_resources_lookup_data(("/app/tarnwick/ui" + path).c_str(),
                                               G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        if (!file) {
          GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no %s", path.c_str());
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        // The engine takes scripts and style sheets only with their own types.
        const char* type = path.ends_with(".js")    ? "text/javascript"
                           : path.ends_with(".css") ? "text/css"
                                                    : "text/html";
        GInputStream* stream = g_memory_input_stream_new_from_bytes(file);
        webkit_uri_scheme_request_finish(request, stream, g_bytes_get_size(file), type);
        g_object_unref(stream);
        g_bytes_unref(file);
      },
      nullptr, nullptr);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 1040, 760);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  if (same_path) tarnwick::shell::apply_rendering(view, machine_rendering());
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script = webkit_user_script_new(
      "window.tarnwick = {invoke: (c, a) => window.webkit.messageHandlers.bare.postMessage("
      "JSON.stringify({c, a})).then(JSON.parse), listen: () => Promise.resolve(() => {})};",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::bare",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                     first_command_arrived();
                     JSCValue* v = jsc_value_new_string(jsc_value_get_context(message), "null");
                     webkit_script_message_reply_return_value(reply, v);
                     g_object_unref(v);
                     return TRUE;
                   }),
                   nullptr);
  gtk_window_set_child(window, GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "tarnwick://app/index.html");
  gtk_window_present(window);
  tarnwick::testing::on_page_drawn(window, GTK_WIDGET(view), page_drawn);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}

struct Sample {
  double command_ms;
  double paint_ms;
  long rss_kb;
  std::string rendering;  // the path the child chose, if it chose one
};

bool measure(const char* mode, Sample& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const long long started = now_us();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // a page that never calls the core or never shows must not hang the benchmark
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    execl("/proc/self/exe", "startup_bench", mode, nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  long long command = 0, paint = 0;
  long rss = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("first_command_us=", 0) == 0) command = atoll(line.c_str() + 17);
    if (line.rfind("first_paint_us=", 0) == 0) paint = atoll(line.c_str() + 15);
    if (line.rfind("rss_kb=", 0) == 0) rss = atol(line.c_str() + 7);
    if (line.rfind("rendering=", 0) == 0) out.rendering = line.substr(10);
  }
  if (!command || !paint || !rss) {
    fprintf(stderr, "%s: %s%s%s\n", mode, command ? "" : "no command; ",
            paint ? "" : "the page was never seen drawn; ", rss ? "" : "no memory figure");
    return false;
  }
  out.command_ms = (command - started) / 1000.0;
  out.paint_ms = (paint - started) / 1000.0;
  out.rss_kb = rss;
  return true;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Subject {
  explicit Subject(const char* m) : mode(m) {}
  const char* mode;
  std::vector<double> command_ms, paint_ms;
  std::vector<long> rss_kb;
  std::string rendering;
  double command() const { return median(command_ms); }
  double paint() const { return median(paint_ms); }
  long rss() const { return median(rss_kb); }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "app" || mode == "bare" || mode == "bare-same-path") {
    if (!gtk_init_check()) return 1;
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      fprintf(stderr, "the window's pixels are read from an X display; run under xvfb-run\n");
      return 1;
    }
    return mode == "app" ? run_app() : run_bare(mode == "bare-same-path");
  }
  const int rounds = argc > 1 ? atoi(argv[1]) : 5;
  Subject app("app"), bare("bare"), same("bare-same-path");
  for (int i = 0; i < rounds; ++i) {
    printf("round %d:", i + 1);
    for (Subject* s : {&bare, &same, &app}) {  // interleaved, so drift hits all alike
      Sample x;
      if (!measure(s->mode, x)) {
        fprintf(stderr, "a run failed (is there an X display?)\n");
        return 1;
      }
      s->command_ms.push_back(x.command_ms), s->paint_ms.push_back(x.paint_ms);
      s->rss_kb.push_back(x.rss_kb), s->rendering = x.rendering;
      printf(" %s %.0f/%.0f ms %ld KiB%s", s->mode, x.command_ms, x.paint_ms, x.rss_kb,
             s == &app ? "\n" : ";");
    }
    fflush(stdout);
  }
  printf("the application draws along the %s path here\n", app.rendering.c_str());
  printf("start to first command (median of %d): app %.0f ms, bare %.0f ms, ratio %.3f\n", rounds,
         app.command(), bare.command(), app.command() / bare.command());
  printf("start to page drawn (median of %d):     app %.0f ms, bare %.0f ms, ratio %.3f\n", rounds,
         app.paint(), bare.paint(), app.paint() / bare.paint());
  printf("resident memory when idle (median):    app %ld KiB, bare %ld KiB, ratio %.3f\n",
         app.rss(), bare.rss(), static_cast<double>(app.rss()) / bare.rss());
  printf("bare view drawn along the same (%s) path: %.0f ms to first command, %.0f ms to drawn, "
         "%ld KiB; app/it: %.3f, %.3f, %.3f\n",
         same.rendering.c_str(), same.command(), same.paint(), same.rss(),
         app.command() / same.command(), app.paint() / same.paint(),
         static_cast<double>(app.rss()) / same.rss());
  printf("goal: app drawn within 1500 ms; app at most 1.10 x the bare view on its path\n");
  return 0;
}
