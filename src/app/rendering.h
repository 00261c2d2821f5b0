#pragma once

#include <functional>
#include <string>
#include <string_view>

// How the page gets drawn: the machine's facts and the choice that follows from them.
namespace tarnwick {

// On the graphics card (the web engine's accelerated compositing), or by the processor alone.
enum class RenderingPath { hardware, software };

// What the user asked for on the command line; `automatic` lets the machine decide.
enum class RenderingChoice { automatic, hardware, software };

// The display's own GL, as the shell finds it.
struct DisplayGl {
  bool available = false;  // the display gives GL contexts
  std::string renderer;    // the driver's name for the renderer (GL_RENDERER), "" when unknown
};

// Whether `gl_renderer` names a rasteriser that runs on the processor (Mesa's llvmpipe,
// softpipe and swrast, or a system's basic fallback driver) rather than a graphics card.
bool is_software_renderer(std::string_view gl_renderer);

// The path for this machine. The engine's accelerated path draws on a GPU render node and
// hands its pictures to the display as GPU buffers. Where no render node can be opened, or
// the display's GL is missing or itself a software rasteriser, that path runs on a software
// rasteriser instead: GL set-up and shader compiles cost the web process about a second of
// processor time before its first picture, and about 100 MiB, and the engine's own software
// path is the faster one. A forced choice wins. `probe_display` is asked only when the
// decision depends on it (a GL context has a price of its own).
RenderingPath choose_rendering_path(RenderingChoice choice, bool render_node,
                                    const std::function<DisplayGl()>& probe_display);

}  // namespace tarnwick
