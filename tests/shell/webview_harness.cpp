/*
 * Drives a real GTK window with a WebKit view from the test and turns WebKit's asynchronous calls
 * into blocking ones. Page loads, scripts and snapshots each start an operation, then spin the
 * default main context through `wait_until` until a callback sets a flag on the caller's stack.
 * Test pages sit in a process-wide map that the scheme's lookup reads before the embedded bundle,
 * so a page must be stored before its load starts.
 */
#include "shell/webview_harness.h"

#include <gtest/gtest.h>

#include "shell/rendering.h"
#include "shell/window.h"

namespace tarnwick::testing {
namespace {

// Static because `lookup` is a plain function with no harness to ask; pages therefore outlast a
// harness, and reusing a name replaces the page.
std::map<std::string, std::string>& test_pages() {
  static std::map<std::string, std::string> pages;
  return pages;
}

// Serves test pages by name, and everything else from the embedded bundle.
GBytes* lookup(const std::string& path) {
  auto it = test_pages().find(path);
  // g_bytes_new copies the text, so replacing the page later leaves bytes already handed out
  // intact.
  if (it != test_pages().end()) return g_bytes_new(it->second.data(), it->second.size());
  // `path` brings its own leading slash: "/a.html" becomes "/app/tarnwick/ui/a.html". A name the
  // bundle lacks gives null.
  const std::string name = "/app/tarnwick/ui" + path;
  return g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

struct EvalState {
  bool done = false;
  std::string json;
  std::string error;
};

void finish_eval(GObject* view, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<EvalState*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error) {
    state->error = error->message;
    g_error_free(error);
  } else {
    // `undefined` has no JSON form, so a script that returns nothing yields "null" and `eval`
    // still has text it can parse.
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    state->json = text ? text : "null";
    g_free(text);
    g_object_unref(value);
  }
  state->done = true;
}

}  // namespace

WebViewHarness::WebViewHarness(shell::CommandHandler handler, int width, int height) {
  shell::register_app_scheme(lookup);
  window_ = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window_, width, height);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // Drawn as the application's own window is drawn on this machine.
  shell::apply_rendering(view_, shell::choose_rendering(RenderingChoice::automatic));
  shell::attach_bridge(view_, std::move(handler));
  gtk_window_set_child(window_, GTK_WIDGET(view_));
  gtk_window_present(window_);
  app_ = shell::app_handle_for(view_);
}

WebViewHarness::~WebViewHarness() {
  gtk_window_destroy(window_);
  // Lets work queued by the destruction run; `pump` touches neither the window nor the view, which
  // are gone by now.
  pump(std::chrono::milliseconds(50));
}

void WebViewHarness::load(const std::string& uri) {
  bool finished = false;
  auto on_changed = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
  };
  const gulong id = g_signal_connect(view_, "load-changed", G_CALLBACK(on_changed), &finished);
  webkit_web_view_load_uri(view_, uri.c_str());
  const bool loaded = wait_until([&] { return finished; });
  // The handler points at the local `finished`, so it must go before this returns, after a timeout
  // too.
  g_signal_handler_disconnect(view_, id);
  // ASSERT_TRUE leaves only this function: the test is marked failed but its body carries on.
  ASSERT_TRUE(loaded) << "page did not load: " << uri;
}

void WebViewHarness::load_app_page() { load(shell::APP_START_PAGE); }

void WebViewHarness::load_test_page(const std::string& html, const std::string& name) {
  test_pages()["/" + name] = html;
  load(std::string(shell::APP_ORIGIN) + "/" + name);
}

nlohmann::json WebViewHarness::eval(const std::string& body) {
  EvalState state;
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, finish_eval, &state);
  if (!wait_until([&] { return state.done; })) {
    ADD_FAILURE() << "script did not finish: " << body;
    // The callback still holds `state`: keep spinning until it lands.
    while (!state.done) g_main_context_iteration(nullptr, TRUE);
    return nullptr;
  }
  if (!state.error.empty()) {
    ADD_FAILURE() << "script failed: " << state.error << "\n" << body;
    return nullptr;
  }
  return nlohmann::json::parse(state.json);
}

bool WebViewHarness::wait_until(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A blocking iteration could sleep past the deadline when no event comes, so an idle loop naps
    // for 1 ms instead.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void WebViewHarness::pump(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  // The doubled timeout lets the condition end the wait first: 50 ms of pumping has a limit of 100
  // ms.
  wait_until([&] { return std::chrono::steady_clock::now() >= until; }, duration * 2);
}

void WebViewHarness::emit(const std::string& event, const std::string& payload_json) {
  app_.emit(event, payload_json);
}

bool WebViewHarness::snapshot(const std::string& png_path) {
  struct Shot {
    bool done = false;
    GdkTexture* texture = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        s->done = true;
      },
      &shot);
  if (!wait_until([&] { return shot.done; })) return false;
  // A failed snapshot arrives as a null texture, its error having been dropped in the callback.
  if (!shot.texture) return false;
  const bool saved = gdk_texture_save_to_png(shot.texture, png_path.c_str());
  g_object_unref(shot.texture);
  return saved;
}

}  // namespace tarnwick::testing
