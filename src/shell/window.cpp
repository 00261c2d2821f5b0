/*
 * Builds the main window around a single web view and looks up the page and its icons among the
 * program's GResources. The resources are registered by install_embedded_assets, which has to run
 * before create_main_window starts loading the start page.
 */
#include "shell/window.h"

#include "base/identity.h"
#include "shell/desktop.h"
#include "shell/rendering.h"

namespace tarnwick::shell {
namespace {

constexpr int INNER_WIDTH = 1040, INNER_HEIGHT = 760;
constexpr int MIN_WIDTH = 760, MIN_HEIGHT = 560;
constexpr const char* UI_RESOURCES = "/app/tarnwick/ui";
constexpr const char* ICON_RESOURCES = "/app/tarnwick/icons";

// `path` is appended as it stands, so it must begin with a slash: "/a.js" is looked up as
// "/app/tarnwick/ui/a.js". Returns null when there is no such resource; otherwise the caller owns
// the reference.
GBytes* embedded_asset(const std::string& path) {
  const std::string name = std::string(UI_RESOURCES) + path;
  return g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace

void install_embedded_assets() {
  register_app_scheme(embedded_asset);
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  gtk_icon_theme_add_resource_path(theme, ICON_RESOURCES);
  gtk_window_set_default_icon_name(APP_ID);
}

MainWindow create_main_window(CommandHandler handler, RenderingPath rendering) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window, PRODUCT_NAME);
  gtk_window_set_icon_name(window, APP_ID);
  gtk_window_set_default_size(window, INNER_WIDTH, INNER_HEIGHT);
  gtk_widget_set_size_request(GTK_WIDGET(window), MIN_WIDTH, MIN_HEIGHT);
  gtk_window_set_resizable(window, TRUE);

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // Everything attached to the view from here on is in place before the load below starts.
  apply_rendering(view, rendering);
  attach_bridge(view, with_file_choosers(window, std::move(handler)));
  accept_file_drops(view);
  follow_page_title(window, view);
  gtk_window_set_child(window, GTK_WIDGET(view));
  webkit_web_view_load_uri(view, APP_START_PAGE);
  return {window, view};
}

}  // namespace tarnwick::shell
