// What a program in the sandbox can see and reach: its folder, the system, the folders given
// read-only, and nothing else.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"
#include "platform/sandbox.h"
#include "translate/test_support.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedReply;
using testing::ScriptedServer;
using testing::TempDir;

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(tmp / "home" / ".ssh" / "id_ed25519", "SECRET-KEY");
    testing::write_file(tmp / "toolchain" / "tool.txt", "TOOLCHAIN");
    fs::create_directories(tmp / "work");
    confinement = {"bwrap",
                   tmp / "work",
                   {tmp / "toolchain"},
                   {"PATH=/usr/bin:/bin", "HOME=/home/sandbox", "ONLY=this"}};
    if (auto why = sandbox_unavailable(confinement)) GTEST_SKIP() << why->why;
  }

  // Runs `script` with bash inside the sandbox; its output and exit code.
  ProcessResult inside(const std::string& script) {
    const std::vector<std::string> cmd = confined_command(confinement, "/bin/bash", {"-c", script});
    ProcessOptions options;
    options.time_limit = std::chrono::seconds(60);
    Result<ProcessResult> r =
        run_process(cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()), options);
    if (!r) throw std::runtime_error(r.error());
    return r.value();
  }

  TempDir tmp;
  Confinement confinement;
};

TEST_F(Sandbox, SeesNoFileOfTheUserOutsideWhatIsGiven) {
  const ProcessResult key = inside("cat '" + (tmp / "home" / ".ssh" / "id_ed25519").string() + "'");
  EXPECT_NE(key.exit_code, 0);
  EXPECT_EQ(key.out.bytes.find("SECRET-KEY"), std::string::npos);
  // Above a folder given read-only there is only the way to it.
  EXPECT_EQ(inside("ls -A '" + tmp.path().string() + "'").out.bytes, "toolchain\n");
  EXPECT_EQ(inside("ls -A /tmp /home/sandbox; echo $PWD").out.bytes,
            "/home/sandbox:\n\n/tmp:\n/work\n");
}

TEST_F(Sandbox, GetsOnlyItsOwnEnvironment) {
  const ProcessResult r = inside("env | grep -v '^_=\\|^SHLVL=\\|^PWD=' | sort");
  EXPECT_EQ(r.out.bytes, "HOME=/home/sandbox\nONLY=this\nPATH=/usr/bin:/bin\n");
}

TEST_F(Sandbox, WritesItsFolderAndOnlyReadsTheToolchain) {
  const ProcessResult r = inside("cat '" + (tmp / "toolchain" / "tool.txt").string() +
                                 "' && echo made > /work/out && ! touch '" +
                                 (tmp / "toolchain" / "new").string() + "' 2>/dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.err.bytes;
  EXPECT_EQ(r.out.bytes, "TOOLCHAIN");
  EXPECT_EQ(testing::read_file(tmp / "work" / "out"), "made\n");
  EXPECT_FALSE(fs::exists(tmp / "toolchain" / "new"));
}

TEST_F(Sandbox, ReachesNoServerAndSeesNoOtherProcess) {
  ScriptedServer server([](size_t, const auto&) { return ScriptedReply{200, "{}"}; });
  const ProcessResult r =
      inside("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(server.port()) +
             " && echo connected; ls /proc | grep -c '^[0-9]'");
  EXPECT_EQ(r.out.bytes.find("connected"), std::string::npos);
  EXPECT_LE(std::stoi(r.out.bytes), 4);  // its init, bash, ls and grep
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Sandbox, AMissingSandboxProgramIsExplained) {
  confinement.sandbox_program = (tmp / "no-such-bwrap").string();
  const std::optional<NoSandbox> why = sandbox_unavailable(confinement);
  ASSERT_TRUE(why.has_value());
  EXPECT_EQ(why->why, "bubblewrap (bwrap) isn't installed");
}

}  // namespace
}  // namespace tarnwick::platform
