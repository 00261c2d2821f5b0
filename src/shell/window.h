#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "app/rendering.h"
#include "shell/bridge.h"

namespace tarnwick::shell {

struct MainWindow {
  GtkWindow* window;
  WebKitWebView* view;
};

// Serves the embedded page and icons. Call once, after GTK is initialised.
void install_embedded_assets();

// The main window, titled and sized as the application's window table says, showing the
// embedded page drawn along `rendering`, with `handler` answering its commands. The page also
// gets the desktop's file choosers and the files dropped on the window, and the window's title
// follows the page's. Not yet presented.
MainWindow create_main_window(CommandHandler handler, RenderingPath rendering);

}  // namespace tarnwick::shell
