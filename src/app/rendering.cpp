#include "app/rendering.h"

#include <algorithm>
#include <cctype>

namespace tarnwick {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_software_renderer(std::string_view gl_renderer) {
  // Mesa names its rasterisers in the renderer string ("llvmpipe (LLVM 15.0.6, 256 bits)",
  // also when layered, as in "zink (llvmpipe ...)"); Windows' fallback under a Linux
  // subsystem is the basic render driver.
  static constexpr std::string_view SOFTWARE[] = {"llvmpipe", "softpipe", "swrast",
                                                  "software rasterizer", "basic render driver"};
  const std::string name = lower(gl_renderer);
  return std::any_of(std::begin(SOFTWARE), std::end(SOFTWARE),
                     [&](std::string_view s) { return name.find(s) != std::string::npos; });
}

RenderingPath choose_rendering_path(RenderingChoice choice, bool render_node,
                                    const std::function<DisplayGl()>& probe_display) {
  if (choice == RenderingChoice::hardware) return RenderingPath::hardware;
  if (choice == RenderingChoice::software || !render_node) return RenderingPath::software;
  const DisplayGl gl = probe_display();
  if (!gl.available || is_software_renderer(gl.renderer)) return RenderingPath::software;
  return RenderingPath::hardware;
}

}  // namespace tarnwick
