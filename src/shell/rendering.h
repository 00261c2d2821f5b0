#pragma once

#include <webkit/webkit.h>

#include "app/rendering.h"

// The shell's side of choosing how the page is drawn: the facts of this machine and display,
// and the web engine's settings that follow from the choice.
namespace tarnwick::shell {

// Before GTK starts, while the process still runs one thread. Where the facts that need no
// display already settle the software path, GTK draws the window with its software (cairo)
// renderer too: its GL renderer would run on the same software rasteriser and pay the same
// start-up. A GSK_RENDERER the user set stands.
void prepare_toolkit_rendering(RenderingChoice choice);

// Once the first window is realised and GTK has made its renderer choice for the process:
// programs started from here on do not inherit it.
void toolkit_renderer_chosen();

// Finds the facts `choose_rendering_path` needs (the display's GL only when it needs it) and
// returns its answer. Call after GTK is initialised and before the first window is made.
RenderingPath choose_rendering(RenderingChoice choice);

// Sets `view` to draw along `path`. Call before it loads its first page.
void apply_rendering(WebKitWebView* view, RenderingPath path);

}  // namespace tarnwick::shell
