// Child processes: what they get, what is kept of their output, and that none outlives its
// time limit, its own end or the application.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/process.h"
#include "support/sanitizers.h"
#include "translate/test_support.h"

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Whether `pid` is a process that still runs (not gone, not a zombie).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Whether `pid` is gone within ten seconds: a killed process takes a moment to end.
bool ends(int pid) {
  for (int i = 0; i < 100 && running(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !running(pid);
}

Result<ProcessResult> shell(const std::string& script, ProcessOptions options = {}) {
  return run_process("/bin/sh", {"-c", script}, options);
}

TEST(RunProcess, ChildGetsOnlyTheThreeStandardDescriptors) {
  TempDir tmp;
  const int leaky = ::open(tmp.path().c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaky, 0);
  Result<ProcessResult> r = run_process("/bin/ls", {"/proc/self/fd"});
  ::close(leaky);
  ASSERT_TRUE(r.ok()) << r.error();
  // ls itself opens one more to read the folder.
  EXPECT_EQ(r.value().out.bytes, "0\n1\n2\n3\n");
  EXPECT_EQ(r.value().exit_code, 0);
}

TEST(RunProcess, ReportsTheExitCodeAndRunsInTheGivenFolder) {
  TempDir tmp;
  ProcessOptions options;
  options.cwd = tmp.path();
  Result<ProcessResult> r = shell("pwd; echo oops >&2; exit 7", options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().exit_code, 7);
  EXPECT_EQ(r.value().out.bytes, tmp.path().string() + "\n");
  EXPECT_EQ(r.value().err.bytes, "oops\n");
  EXPECT_FALSE(r.value().timed_out);
}

TEST(RunProcess, GetsExactlyTheEnvironmentGiven) {
  ProcessOptions options;
  options.env = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
  Result<ProcessResult> r = run_process("/usr/bin/env", {}, options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().out.bytes, "ONLY=this\nPATH=/usr/bin:/bin\n");
}

struct Limited {
  const char* name;
  OutputLimit limit;
  const char* kept;
  size_t cut_at;
  uint64_t cut;
  friend void PrintTo(const Limited& c, std::ostream* os) { *os << c.name; }
};

class OutputLimits : public ::testing::TestWithParam<Limited> {};

TEST_P(OutputLimits, KeepTheStartAndTheEndAndCountWhatIsCut) {
  ProcessOptions options;
  options.stdout_limit = GetParam().limit;
  // Written in many small pieces, so the tail is kept across reads.
  Result<ProcessResult> r = shell("for i in 0 1 2 3 4 5 6 7 8 9; do printf $i; done", options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().out.bytes, GetParam().kept);
  EXPECT_EQ(r.value().out.cut_at, GetParam().cut_at);
  EXPECT_EQ(r.value().out.cut, GetParam().cut);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputLimits,
    ::testing::Values(Limited{"NoLimit", {}, "0123456789", 10, 0},
                      Limited{"HeadAndTail", {3, 2}, "01289", 3, 5},
                      Limited{"HeadOnly", {4, 0}, "0123", 4, 6},
                      Limited{"TailOnly", {0, 3}, "789", 0, 7},
                      Limited{"ExactFit", {6, 4}, "0123456789", 6, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunProcess, TimeLimitKillsTheChildAndWhatItStarted) {
  ProcessOptions options;
  options.time_limit = std::chrono::milliseconds(500);
  const auto start = Clock::now();
  Result<ProcessResult> r = shell("sleep 600 & echo $!; exec sleep 600", options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().timed_out);
  EXPECT_EQ(r.value().exit_code, 128 + SIGKILL);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(ends(std::stoi(r.value().out.bytes)));
}

TEST(RunProcess, TimeLimitHoldsWhenTheChildClosedItsStreams) {
  ProcessOptions options;
  options.time_limit = std::chrono::milliseconds(500);
  Result<ProcessResult> r = shell("exec >&- 2>&-; exec sleep 600", options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().timed_out);
}

TEST(RunProcess, AChildThatClosedItsStreamsIsStillWaitedFor) {
  Result<ProcessResult> r = shell("exec >&- 2>&-; sleep 1; exit 3");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().exit_code, 3);
}

TEST(RunProcess, WhatTheChildLeavesBehindIsKilledWhenItEnds) {
  // The leftover holds the output pipe: the call must neither wait for it nor leave it.
  const auto start = Clock::now();
  Result<ProcessResult> r = shell("sleep 600 & echo $!");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().exit_code, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(ends(std::stoi(r.value().out.bytes)));
}

TEST(RunProcess, EndChildProcessesStopsEveryRunningOne) {
  TempDir tmp;
  auto run = [&](const std::string& name) {
    return std::async(std::launch::async, [&tmp, name] {
      ProcessOptions options;
      options.cwd = tmp.path();
      return shell("echo $$ > " + name + "; exec sleep 600", options);
    });
  };
  auto first = run("a"), second = run("b");
  for (int i = 0; i < 200 && (testing::read_file(tmp / "a").empty() ||
                              testing::read_file(tmp / "b").empty());
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  end_child_processes();
  for (auto* f : {&first, &second}) {
    ASSERT_EQ(f->wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Result<ProcessResult> r = f->get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().exit_code, 128 + SIGKILL);
  }
}

// What the child is given to read comes whole, from its start, and then its end.
TEST(RunProcess, TheChildReadsItsInputWholeAndThenItsEnd) {
  ProcessOptions options;
  options.input = std::string(3 << 20, 'x') + "end";
  Result<ProcessResult> r = run_process("/bin/sh", {"-c", "cat | wc -c"}, options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().out.bytes, std::to_string(options.input.size()) + "\n");
  r = run_process("/bin/sh", {"-c", "cat | wc -c"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().out.bytes, "0\n");  // /dev/null
}

// `work` in a child forked from this test, which has one thread; the child's exit status (128 +
// the signal that ended it) and what it wrote on its standard output.
struct Forked {
  int status = -1;
  std::string out;
};
Forked in_child(const std::function<void()>& work) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    work();
    ::_exit(0);
  }
  ::close(out[1]);
  Forked f;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) f.out.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return f;
}

// The bounds a process puts on what it does next: each ends a process that would go on (time
// on the clock, processor time); each call counts from where the process stands and replaces
// the bounds before it.
TEST(BoundNext, EndsWhatGoesOnPastItsTimeUnlessLifted) {
  const auto start = Clock::now();
  EXPECT_EQ(in_child([] {
              bound_next(std::chrono::seconds(1), 0);
              ::pause();
            }).status,
            128 + SIGALRM);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  const int spun = in_child([] {
                     volatile unsigned long n = 0;
                     bound_next(std::chrono::seconds(1), 0);
                     for (;;) n = n + 1;
                   }).status;
  EXPECT_TRUE(spun == 128 + SIGALRM || spun == 128 + SIGXCPU) << spun;
  EXPECT_EQ(in_child([] {
              bound_next(std::chrono::seconds(1), 0);
              bound_next(std::chrono::seconds(0), 0);  // lifted again
              ::usleep(1'300'000);
            }).status,
            0);
}

TEST(BoundNext, AnAllocationPastTheAddressSpaceAllowedFails) {
  if (testing::SANITIZER_ALLOCATOR) GTEST_SKIP() << "the sanitizer's allocator reports it";
  // A quarter of a GiB, in a child allowed 64 MiB and then 1 GiB more.
  const Forked f = in_child([] {
    constexpr size_t BYTES = 256 << 20;
    std::string said;
    for (const std::uint64_t allowed : {std::uint64_t{64} << 20, std::uint64_t{1} << 30}) {
      bound_next(std::chrono::seconds(0), allowed);
      void* p = std::malloc(BYTES);
      if (p) std::memset(p, 1, BYTES);
      said += p ? "got " : "refused ";
      std::free(p);
    }
    (void)!::write(STDOUT_FILENO, said.data(), said.size());
  });
  EXPECT_EQ(f.out, "refused got ");
  EXPECT_EQ(f.status, 0);
}

TEST(FindExecutable, SearchesThePathAndTakesPathsAsTheyAre) {
  testing::ScopedEnv env;
  TempDir tmp;
  testing::write_script(tmp / "bin" / "tool", "exit 0\n");
  testing::write_file(tmp / "bin" / "plain", "not executable");
  env.set("PATH", (tmp / "empty").string() + ":" + (tmp / "bin").string());
  EXPECT_EQ(find_executable("tool"), tmp / "bin" / "tool");
  EXPECT_EQ(find_executable("plain"), std::nullopt);
  EXPECT_EQ(find_executable("missing"), std::nullopt);
  EXPECT_EQ(find_executable("./relative/tool"), fs::path("./relative/tool"));
}

}  // namespace
}  // namespace tarnwick::platform
