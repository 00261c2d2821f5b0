/*
 * Gathers the facts that decide how the page is drawn and turns the decision into a WebKit
 * setting. choose_rendering passes the GL probe as a function rather than a result, so a GL
 * context is created only if choose_rendering_path calls it.
 */
#include "shell/rendering.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include "platform/graphics.h"

namespace tarnwick::shell {
namespace {

// The display's GL as GDK gives it, named by its driver.
DisplayGl probe_display_gl() {
  GdkDisplay* display = gdk_display_get_default();
  GError* error = nullptr;
  if (!display || !gdk_display_prepare_gl(display, &error)) {
    g_clear_error(&error);
    return {};
  }
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  if (!context || !gdk_gl_context_realize(context, &error)) {
    g_clear_error(&error);
    if (context) g_object_unref(context);
    // GL could be prepared but no usable context came up: the first field stays true and the name
    // is empty, unlike the default value returned above.
    return {true, ""};
  }
  // glGetString needs a current context, and a null answer becomes an empty name.
  gdk_gl_context_make_current(context);
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  DisplayGl gl{true, name ? name : ""};
  gdk_gl_context_clear_current();
  g_object_unref(context);
  return gl;
}

}  // namespace

RenderingPath choose_rendering(RenderingChoice choice) {
  return choose_rendering_path(choice, platform::has_render_node(), probe_display_gl);
}

void apply_rendering(WebKitWebView* view, RenderingPath path) {
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   path == RenderingPath::hardware
                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tarnwick::shell
