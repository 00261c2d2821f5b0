#include <gtest/gtest.h>

#include "shell/rendering.h"
#include "shell/webview_harness.h"
#include "shell/window.h"
#include "shell/window_pixels.h"

namespace tarnwick {
namespace {

using std::chrono::milliseconds;

// The check the start-up benchmark times the first paint with: it must not take a blank or
// light page for the application's, and must see the application's page once it is drawn.
TEST(PageDrawn, TellsTheApplicationsPageFromOthers) {
  testing::WebViewHarness h([](const std::string&, const nlohmann::json&, Reply reply) {
    reply(Outcome{true, nullptr});
  });
  auto shows_page = [&] { return testing::window_shows_page(h.window(), GTK_WIDGET(h.view())); };
  h.load_test_page("<!DOCTYPE html><body><p>Tarnwick</p></body>");
  h.pump(milliseconds(1500));
  EXPECT_FALSE(shows_page()) << "a white page";
  h.load_test_page("<!DOCTYPE html><body style='background:#000'></body>", "black.html");
  h.pump(milliseconds(1500));
  EXPECT_FALSE(shows_page()) << "a black page with nothing on it";
  h.load_app_page();
  EXPECT_TRUE(h.wait_until(shows_page)) << "the application's page";
}

// Forced either way, the main window sets the engine as asked and draws the page.
TEST(Rendering, EitherPathDrawsThePage) {
  shell::install_embedded_assets();
  struct Case {
    RenderingPath path;
    WebKitHardwareAccelerationPolicy policy;
  } cases[] = {
      {RenderingPath::software, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
      {RenderingPath::hardware, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path == RenderingPath::software ? "software" : "hardware");
    shell::MainWindow w = shell::create_main_window(
        [](const std::string&, const nlohmann::json&, Reply reply) {
          reply(Outcome{true, nullptr});
        },
        c.path);
    EXPECT_EQ(
        webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(w.view)),
        c.policy);
    gtk_window_present(w.window);
    bool drawn = false, timed_out = false;
    testing::on_page_drawn(w.window, GTK_WIDGET(w.view), [&] { drawn = true; });
    const guint timer = g_timeout_add_seconds(
        60,
        +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    while (!drawn && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    EXPECT_TRUE(drawn) << "the page never showed in the window";
    gtk_window_destroy(w.window);
  }
}

}  // namespace
}  // namespace tarnwick
