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

TEST_F(Sandbox, ReadsItsFolderAndTheToolchainAndWritesOnlyWhatGoesWithTheRun) {
  fs::create_directories(tmp / "work" / "target");
  testing::write_file(tmp / "work" / "src" / "lib.rs", "SOURCE");
  const unsigned mode = testing::file_mode(tmp / "work");
  const ProcessResult r =
      inside("cat '" + (tmp / "toolchain" / "tool.txt").string() + "' /work/src/lib.rs && " +
             "echo built > /work/target/out && echo tmp > /tmp/out && echo home > $HOME/out && "
             "echo shm > /dev/shm/out && cat /work/target/out && "
             "for f in /work/out /work/src/lib.rs /work/src/x '" +
             (tmp / "toolchain" / "new").string() +
             "' /out /dev/out; do ! (echo x > $f) 2>/dev/null || echo \"wrote $f\"; done; "
             "! ln -s /etc /work/link 2>/dev/null && ! rm -r /work/src 2>/dev/null && "
             "! mv /work/src /work/old 2>/dev/null && ! chmod 777 /work 2>/dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.err.bytes;
  EXPECT_EQ(r.out.bytes, "TOOLCHAINSOURCEbuilt\n");
  // Nothing of it is left on this side.
  EXPECT_EQ(testing::names_in(tmp / "work"), (std::vector<std::string>{"src", "target"}));
  EXPECT_TRUE(fs::is_empty(tmp / "work" / "target"));
  EXPECT_EQ(testing::read_file(tmp / "work" / "src" / "lib.rs"), "SOURCE");
  EXPECT_EQ(testing::names_in(tmp / "toolchain"), std::vector<std::string>{"tool.txt"});
  EXPECT_EQ(testing::file_mode(tmp / "work"), mode);
}

// Each place it may write holds its bounded size and no more; the run goes on.
TEST_F(Sandbox, EachPlaceItWritesIsBounded) {
  fs::create_directories(tmp / "work" / "target");
  confinement.limits.target_size = 4 << 20;
  confinement.limits.tmp_size = 2 << 20;
  confinement.limits.home_size = 1 << 20;
  const ProcessResult r = inside(
      "for d in /work/target /tmp $HOME /dev/shm; do "
      "head -c 8388608 /dev/zero > $d/big 2>/dev/null; echo $(( $(stat -c %s $d/big) >> 20 )); "
      "done");
  EXPECT_EQ(r.out.bytes, "4\n2\n1\n2\n") << r.err.bytes;
}

// What one run may take: each limit in force, and named in words when it is hit.
TEST_F(Sandbox, MemoryFileSizeAndProcessesAreLimited) {
  confinement.limits.memory = 256 << 20;
  confinement.limits.file_size = 1 << 20;
  confinement.limits.processes = 16;
  const ProcessResult r = inside(
      "ulimit -v; ulimit -f; ulimit -u; ulimit -c; "
      "head -c 2097152 /dev/zero > /tmp/f; echo file:$?:$(stat -c %s /tmp/f)");
  // ulimit counts memory in KiB and file sizes in blocks of 1 KiB.
  EXPECT_EQ(r.out.bytes, "262144\n1024\n16\n0\nfile:153:1048576\n") << r.err.bytes;
  if (::geteuid() != 0) {
    // The root user's processes are not counted against the limit; everyone else's are.
    const ProcessResult forks =
        inside("for i in $(seq 40); do sleep 5 & done 2>&1 | grep -c 'fork\\|Resource' ; true");
    EXPECT_GT(std::stoi(forks.out.bytes), 0) << forks.out.bytes;
  }
}

TEST(SandboxLimits, AreNamedInWordsWhenHit) {
  const SandboxLimits limits;
  const struct {
    const char* output;
    const char* said;
  } cases[] = {
      {"error[E0080]: tried to allocate more memory than available to compiler",
       "it needed more memory than the 2 GiB each process may use"},
      {"memory allocation of 6442450944 bytes failed\n",
       "it needed more memory than the 2 GiB each process may use"},
      {"process didn't exit successfully (signal: 25, SIGXFSZ: file size limit exceeded)",
       "it wrote a file larger than the 1 GiB a file may have"},
      {"error: failed to write: No space left on device (os error 28)",
       "it filled the space it may write (512 MiB for the build, 256 MiB for temporary files)"},
      {"could not execute process: Resource temporarily unavailable (os error 11)",
       "it could not start another process (256 may run at once)"},
      {"error[E0308]: mismatched types", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_hit(limits, c.output), c.said) << c.output;
}

// Whoever starts it, the root user included, the program is an ordinary user with no
// capability, and nothing mounted read-only can be made writable again.
TEST_F(Sandbox, HoldsNoPrivilegeAndCannotRemountWhatItReads) {
  const ProcessResult r = inside(
      "id -u; id -g; grep '^Cap\\(Prm\\|Eff\\|Bnd\\|Amb\\)' /proc/self/status; "
      "for d in /work /usr '" + (tmp / "toolchain").string() + "'; do "
      "mount -o remount,bind,rw \"$d\" 2>/dev/null && echo \"remounted $d\"; "
      "mount -t tmpfs none \"$d\" 2>/dev/null && echo \"mounted on $d\"; done; "
      "chown 0 /tmp 2>/dev/null && echo chowned; true");
  EXPECT_EQ(r.out.bytes, std::to_string(SANDBOX_UID) + "\n" + std::to_string(SANDBOX_GID) +
                             "\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
                             "CapBnd:\t0000000000000000\nCapAmb:\t0000000000000000\n")
      << r.err.bytes;
}

TEST_F(Sandbox, ReachesNoServerAndSeesNoOtherProcess) {
  ScriptedServer server([](size_t, const auto&) { return ScriptedReply{200, "{}"}; });
  const ProcessResult r = inside("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(server.port()) +
                                 " && echo connected; ls /proc | grep -c '^[0-9]'");
  EXPECT_EQ(r.out.bytes.find("connected"), std::string::npos);
  EXPECT_LE(std::stoi(r.out.bytes), 4);  // its init, bash, ls and grep
  EXPECT_EQ(server.request_count(), 0u);
}

// The processes of one run together: where a cgroup can be made for it, their memory and their
// number are bounded as a whole, the bound met is named, and nothing of the run is left after.
class RunBound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = run_bound_unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  BoundedRun bounded(const SandboxLimits& limits, const std::string& script) {
    ProcessOptions options;
    options.time_limit = std::chrono::seconds(60);
    Result<BoundedRun> r = run_bounded(limits, {"/bin/sh", "-c", script}, options);
    if (!r) throw std::runtime_error(r.error());
    return r.value();
  }
};

TEST_F(RunBound, MeetsItsMemoryBoundAsAWhole) {
  SandboxLimits limits;
  limits.run_memory = 64 << 20;
  // Three processes of 40 MiB each: none alone is past the bound, together they are.
  const BoundedRun r = bounded(
      limits, "for i in 1 2 3; do head -c 41943040 /dev/zero | tail -c 41943040 >/dev/null & done; "
              "wait");
  EXPECT_EQ(r.hit, BoundedRun::Hit::memory);
  EXPECT_EQ(bound_text(limits, r.hit), "it used more memory than the 64 MiB a whole run may use");
  EXPECT_EQ(bounded(limits, "head -c 1048576 /dev/zero | tail -c 1048576 >/dev/null").hit,
            BoundedRun::Hit::none);
}

TEST_F(RunBound, MeetsItsProcessBoundAsAWholeAndLeavesNothing) {
  SandboxLimits limits;
  limits.processes = 16;
  // Detached, in sessions of their own: only the cgroup still knows they were the run's.
  const BoundedRun r = bounded(
      limits, "for i in $(seq 40); do setsid sleep 30.25 2>/dev/null & done; exit 0");
  EXPECT_EQ(r.hit, BoundedRun::Hit::processes);
  EXPECT_EQ(bound_text(limits, r.hit), "it could not start another process (16 may run at once)");
  int left = 0;
  for (const auto& e : fs::directory_iterator("/proc"))
    left += testing::read_file(e.path() / "cmdline").find("30.25") != std::string::npos;
  EXPECT_EQ(left, 0);
}

TEST_F(Sandbox, AMissingSandboxProgramIsExplained) {
  confinement.sandbox_program = (tmp / "no-such-bwrap").string();
  const std::optional<NoSandbox> why = sandbox_unavailable(confinement);
  ASSERT_TRUE(why.has_value());
  EXPECT_EQ(why->why, "bubblewrap (bwrap) isn't installed");
}

}  // namespace
}  // namespace tarnwick::platform
