#pragma once

#include <webkit/webkit.h>

#include "app/rendering.h"

// The shell's side of choosing how the page is drawn: the facts of this machine and display,
// and the web engine's settings that follow from the choice.
namespace tarnwick::shell {

// Finds the facts `choose_rendering_path` needs (the display's GL only when it needs it) and
// returns its answer. Call after GTK is initialised and before the first window is made.
RenderingPath choose_rendering(RenderingChoice choice);

// Sets `view` to draw along `path`. Call before it loads its first page.
void apply_rendering(WebKitWebView* view, RenderingPath path);

}  // namespace tarnwick::shell
