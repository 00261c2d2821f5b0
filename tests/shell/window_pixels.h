#pragma once

#include <functional>

#include <gtk/gtk.h>

// When the application's page first shows in a window, seen from the window's own pixels.
namespace tarnwick::testing {

// Whether `view`'s area of `window`, as the X server holds it now, shows the application's
// page: most of it the page's near-black background and some of it light (its text and
// marks). An empty web view is white. Needs an X display.
bool window_shows_page(GtkWindow* window, GtkWidget* view);

// Calls `drawn` once, right after the first frame `window` paints (its frame clock's
// "after-paint") whose pixels show the page. The web process draws on its own and every
// picture it hands over makes the window paint a frame, so no timer is needed. Call once
// the window is presented.
void on_page_drawn(GtkWindow* window, GtkWidget* view, std::function<void()> drawn);

}  // namespace tarnwick::testing
