// Render nodes: a graphics card this user can draw on.
#include "platform/graphics.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace tarnwick::platform {
namespace {

// A render node counts when it is a device this user can open; /dev/null stands in for one.
TEST(RenderNode, CountsOnlyAnOpenableRenderDevice) {
  namespace fs = std::filesystem;
  tarnwick::testing::TempDir dir;
  EXPECT_FALSE(has_render_node(dir / "missing"));
  EXPECT_FALSE(has_render_node(dir.path()));
  fs::create_symlink("/dev/null", dir / "card0");  // a display device, not a render node
  EXPECT_FALSE(has_render_node(dir.path()));
  tarnwick::testing::write_file(dir / "renderD128", "");  // not a device
  EXPECT_FALSE(has_render_node(dir.path()));
  fs::create_symlink(dir / "gone", dir / "renderD129");  // cannot be opened
  EXPECT_FALSE(has_render_node(dir.path()));
  fs::create_symlink("/dev/null", dir / "renderD130");
  EXPECT_TRUE(has_render_node(dir.path()));
}

}  // namespace
}  // namespace tarnwick::platform
