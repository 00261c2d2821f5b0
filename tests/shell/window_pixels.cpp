/*
 * Judges from pixels read back from the X server whether the page is on screen, without asking
 * WebKit. The frame watcher repeats that check after each painted frame until it first succeeds,
 * then removes itself and reports once.
 */
#include "shell/window_pixels.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/x11/gdkx.h>

namespace tarnwick::testing {

bool window_shows_page(GtkWindow* window, GtkWidget* view) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  graphene_rect_t bounds;
  if (!surface || !GDK_IS_X11_SURFACE(surface) ||
      !gtk_widget_compute_bounds(view, GTK_WIDGET(window), &bounds))
    return false;
  double dx = 0, dy = 0;  // a client-side shadow, if any, lies before the window's content
  gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
  const int scale = gdk_surface_get_scale_factor(surface);
  // GTK measures in logical units and X in device pixels: an origin of 0 with a shadow of 26 at
  // scale 2 gives x = 52.
  const int x = static_cast<int>((bounds.origin.x + dx) * scale);
  const int y = static_cast<int>((bounds.origin.y + dy) * scale);
  const int w = static_cast<int>(bounds.size.width * scale);
  const int h = static_cast<int>(bounds.size.height * scale);
  if (w <= 0 || h <= 0) return false;
  GdkDisplay* display = gdk_surface_get_display(surface);
  // XGetImage raises an X error when the area is not readable, such as in an unmapped window, and
  // Xlib's default handler would end the process; trapped, it just returns null.
  gdk_x11_display_error_trap_push(display);
  XImage* image = XGetImage(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
                            x, y, w, h, AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!image) return false;
  auto channel = [](unsigned long pixel, unsigned long mask) {
    // Shifts by the mask's trailing zeros: pixel 0x123456 with mask 0xff00 gives 0x34.
    return static_cast<int>((pixel & mask) >> __builtin_ctzl(mask));
  };
  constexpr int STEP = 8;  // one pixel in 64 is plenty to tell the page from a blank view
  long dark = 0, light = 0, total = 0;
  for (int py = STEP / 2; py < h; py += STEP)
    for (int px = STEP / 2; px < w; px += STEP) {
      const unsigned long p = XGetPixel(image, px, py);
      const int r = channel(p, image->red_mask), g = channel(p, image->green_mask),
                b = channel(p, image->blue_mask);
      // Dark goes by the strongest channel and light by weighted brightness, so pure blue (255,
      // weighted 29) counts as neither.
      dark += std::max({r, g, b}) < 0x40;
      light += (r * 299 + g * 587 + b * 114) / 1000 > 0xa0;
      ++total;
    }
  XDestroyImage(image);
  // At least 70% dark and 0.1% light: a 1040x760 area gives 12350 samples, needing 8645 dark and
  // 13 light. A plain black page fails the second test, a white one the first.
  return dark * 10 >= total * 7 && light * 1000 >= total;
}

void on_page_drawn(GtkWindow* window, GtkWidget* view, std::function<void()> drawn) {
  struct Watch {
    GtkWindow* window;
    GtkWidget* view;
    std::function<void()> drawn;
    gulong handler = 0;
  };
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
  // Owned by the signal connection, whose destroy notifier deletes it.
  auto* watch = new Watch{window, view, std::move(drawn)};
  watch->handler = g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, Watch* watch) {
        if (!window_shows_page(watch->window, watch->view)) return;
        // Moved out first because `watch` goes with the handler; disconnecting before the call
        // keeps `drawn` from running twice if it spins the main loop.
        std::function<void()> drawn = std::move(watch->drawn);
        g_signal_handler_disconnect(clock, watch->handler);  // frees `watch`
        drawn();
      }),
      watch, +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags{});
}

}  // namespace tarnwick::testing
