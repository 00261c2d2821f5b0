/*
 * Checks by tables of cases how the program decides between hardware and software drawing. One
 * table feeds machine facts to the path choice and counts how often it asks the display, one feeds
 * renderer names to the test for software rasterisers, and one feeds command lines to the parser
 * that yields the user's choice. The three are tested apart, but they form a chain: the parsed
 * choice and the renderer's name are both inputs of the path decision. Each loop labels its
 * failures with the row's own text, so a failing row can be found without a debugger.
 */
#include "app/rendering.h"

#include <gtest/gtest.h>

#include "app/startup.h"

namespace tarnwick {
namespace {

constexpr RenderingPath HW = RenderingPath::hardware, SW = RenderingPath::software;
constexpr RenderingChoice AUTO = RenderingChoice::automatic;

// Renderer names as drivers report them.
const std::string LLVMPIPE = "llvmpipe (LLVM 15.0.6, 256 bits)";
const std::string INTEL = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";

// Machine facts -> path; the display is probed only when the answer depends on it.
TEST(RenderingPath, FollowsTheMachineUnlessForced) {
  struct Case {
    const char* machine;
    RenderingChoice choice;
    bool render_node;
    DisplayGl gl;
    RenderingPath path;
    // Whether the display must have been asked at all. A forced choice or a missing render node
    // settles the path alone, so those rows expect no probe.
    bool probed;
  } cases[] = {
      {"desktop with a graphics card", AUTO, true, {true, INTEL}, HW, true},
      {"virtual display, no GPU (the tests' own)", AUTO, false, {true, LLVMPIPE}, SW, false},
      {"no GPU and no GL at all", AUTO, false, {false, ""}, SW, false},
      {"render node, but the display draws with llvmpipe (remote desktop, VM without 3D)",
       AUTO, true, {true, LLVMPIPE}, SW, true},
      {"render node, but the display gives no GL", AUTO, true, {false, ""}, SW, true},
      {"render node and GL, renderer not named", AUTO, true, {true, ""}, HW, true},
      {"virtual machine passing the host's GPU through",
       AUTO, true, {true, "virgl (AMD Radeon RX 6600)"}, HW, true},
      {"remote X display with a GPU at the far end, none here",
       AUTO, false, {true, "NVIDIA GeForce RTX 3060/PCIe/SSE2"}, SW, false},
      {"forced software on a desktop with a graphics card",
       RenderingChoice::software, true, {true, INTEL}, SW, false},
      {"forced hardware without any GPU", RenderingChoice::hardware, false, {true, LLVMPIPE}, HW,
       false},
      {"forced hardware where the display draws with llvmpipe", RenderingChoice::hardware, true,
       {true, LLVMPIPE}, HW, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.machine);
    int probes = 0;
    // The display's answer is passed as a callback, not as a value, so that the choice can leave
    // it uncalled; the counter is captured by reference to see that.
    const RenderingPath path = choose_rendering_path(c.choice, c.render_node, [&] {
      ++probes;
      return c.gl;
    });
    EXPECT_EQ(path, c.path);
    // An exact count, so asking twice fails as well as asking needlessly.
    EXPECT_EQ(probes, c.probed ? 1 : 0);
  }
}

// The name is matched in any letter case, and inside a wrapper such as zink or D3D12. "LLVM" alone
// proves nothing, since the AMD row names it for a real card, and an empty name counts as not
// software.
TEST(RenderingPath, KnowsSoftwareRasterisersByName) {
  struct Case {
    std::string renderer;
    bool software;
  } cases[] = {
      {LLVMPIPE, true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"LLVMPIPE (LLVM 17.0.6, 128 bits)", true},
      {INTEL, false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"D3D12 (NVIDIA GeForce RTX 3060)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

// Arguments are read in order: the last switch wins, the value is case-sensitive, and it must be
// joined to the switch by "=", so a separate "software" is an error about "--rendering" itself.
TEST(StartOptions, ReadsTheRenderingSwitch) {
  struct Case {
    std::vector<std::string> args;
    RenderingChoice rendering;
    bool help;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, AUTO, false, ""},
      {{"--rendering=software"}, RenderingChoice::software, false, ""},
      {{"--rendering=hardware"}, RenderingChoice::hardware, false, ""},
      {{"--rendering=software", "--rendering=hardware"}, RenderingChoice::hardware, false, ""},
      {{"--help"}, AUTO, true, ""},
      {{"-h", "--rendering=software"}, RenderingChoice::software, true, ""},
      {{"--rendering=gpu"}, AUTO, false,
       "unknown rendering \"gpu\"; use --rendering=software or --rendering=hardware"},
      {{"--rendering="}, AUTO, false,
       "unknown rendering \"\"; use --rendering=software or --rendering=hardware"},
      {{"--rendering", "software"}, AUTO, false,
       "unknown argument \"--rendering\". Usage: tarnwick [--rendering=software|hardware], or "
       "tarnwick translate|project|help ..."},
      {{"--rendering=Software"}, AUTO, false,
       "unknown rendering \"Software\"; use --rendering=software or --rendering=hardware"},
      {{"file.c"}, AUTO, false,
       "unknown argument \"file.c\". Usage: tarnwick [--rendering=software|hardware], or "
       "tarnwick translate|project|help ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Result<StartOptions> options = read_start_options(c.args);
    // A row with an error compares the message only; its rendering and help columns are not read.
    if (!c.error.empty()) {
      ASSERT_FALSE(options.ok());
      EXPECT_EQ(options.error(), c.error);
      continue;
    }
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_EQ(options.value().rendering, c.rendering);
    EXPECT_EQ(options.value().help, c.help);
  }
}

}  // namespace
}  // namespace tarnwick
