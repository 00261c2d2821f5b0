#pragma once

#include <filesystem>

// What this system offers for drawing on a graphics card.
namespace tarnwick::platform {

// Whether `dri` (the kernel's folder of graphics devices) holds a render node, a character
// device named renderD followed by its number, that this user can open for reading and
// writing. Without one, no process here can draw on a graphics card.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace tarnwick::platform
