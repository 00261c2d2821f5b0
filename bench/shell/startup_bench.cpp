// Start-up cost of the shell against a bare web view showing the same embedded page.
//
// For each of several rounds, starts this program twice as a child, once in "app" mode (the
// application's own window, bridge and command runner) and once in "bare" mode (a plain GTK
// window and web view with the least glue that lets the page send a message), and reports:
//   - the time from process start until the page's first command reaches the native side;
//   - the resident memory of the process and its web processes once the page is idle.
// Prints the medians and the ratios app/bare. Needs a display (run it under xvfb-run).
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

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "app/commands.h"
#include "app/runner.h"
#include "shell/window.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int IDLE_MS = 3000;  // after the first command, before memory is read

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

// Called once, on the first command: report when it arrived, then memory once idle.
void first_command_arrived() {
  static bool seen = false;
  if (seen) return;
  seen = true;
  printf("first_command_us=%lld\n", now_us());
  fflush(stdout);
  g_timeout_add(IDLE_MS, +[](gpointer) -> gboolean {
    printf("rss_kb=%ld\n", rss_tree_kb(getpid()));
    fflush(stdout);
    _exit(0);
  }, nullptr);
}

int run_app() {
  using namespace tarnwick;
  shell::install_embedded_assets();
  CommandRunner runner(command_table(), shell::post_to_main);
  shell::MainWindow w = shell::create_main_window(
      [&runner](const std::string& name, const nlohmann::json& args, Reply reply) {
        first_command_arrived();
        runner.dispatch(name, args, std::move(reply));
      });
  gtk_window_present(w.window);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}

// The least a bare view needs: the page from memory, and a message handler that answers.
int run_bare() {
  webkit_web_context_register_uri_scheme(
      webkit_web_context_get_default(), "tarnwick",
      +[](WebKitURISchemeRequest* request, gpointer) {
        GBytes* page = g_resources_lookup_data("/app/tarnwick/ui/index.html",
                                               G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(page);
        webkit_uri_scheme_request_finish(request, stream, g_bytes_get_size(page), "text/html");
        g_object_unref(stream);
        g_bytes_unref(page);
      },
      nullptr, nullptr);
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 1040, 760);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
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
  for (;;) g_main_context_iteration(nullptr, TRUE);
}

struct Sample {
  double start_ms;
  long rss_kb;
};

bool measure(const char* mode, Sample& out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const long long started = now_us();
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);  // a page that never calls the core must not hang the benchmark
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
  long long first = 0;
  long rss = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("first_command_us=", 0) == 0) first = atoll(line.c_str() + 17);
    if (line.rfind("rss_kb=", 0) == 0) rss = atol(line.c_str() + 7);
  }
  if (!first || !rss) return false;
  out = {(first - started) / 1000.0, rss};
  return true;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "app" || mode == "bare") {
    if (!gtk_init_check()) return 1;
    return mode == "app" ? run_app() : run_bare();
  }
  const int rounds = argc > 1 ? atoi(argv[1]) : 5;
  std::vector<double> app_ms, bare_ms;
  std::vector<long> app_kb, bare_kb;
  for (int i = 0; i < rounds; ++i) {
    Sample a, b;  // alternate, so drift on a shared machine hits both alike
    if (!measure("bare", b) || !measure("app", a)) {
      fprintf(stderr, "a run failed (is there a display?)\n");
      return 1;
    }
    bare_ms.push_back(b.start_ms), bare_kb.push_back(b.rss_kb);
    app_ms.push_back(a.start_ms), app_kb.push_back(a.rss_kb);
    printf("round %d: bare %.0f ms %ld KiB, app %.0f ms %ld KiB\n", i + 1, b.start_ms, b.rss_kb,
           a.start_ms, a.rss_kb);
  }
  const double ms_a = median(app_ms), ms_b = median(bare_ms);
  const long kb_a = median(app_kb), kb_b = median(bare_kb);
  printf("start to first command (median of %d): app %.0f ms, bare %.0f ms, ratio %.3f\n", rounds,
         ms_a, ms_b, ms_a / ms_b);
  printf("resident memory when idle (median):   app %ld KiB, bare %ld KiB, ratio %.3f\n", kb_a,
         kb_b, static_cast<double>(kb_a) / kb_b);
  printf("goal: both ratios at most 1.10\n");
  return 0;
}
