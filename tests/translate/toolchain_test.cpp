#include <gtest/gtest.h>

#include <fcntl.h>

#include "base/text.h"
#include "platform/process.h"
#include "test_support.h"
#include "translate/toolchain.h"

namespace tarnwick::translate {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

constexpr const char* MANIFEST =
    "[package]\nname = \"probe\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n";

class FindCargo : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("PATH", (tmp / "path").string());
    env.set("CARGO_HOME", (tmp / "cargo-home").string());
    fs::create_directories(tmp / "path");
  }
  ScopedEnv env;
  TempDir tmp;
};

TEST_F(FindCargo, SkipsABrokenCargoOnThePathForAWorkingFallback) {
  write_script(tmp / "path" / "cargo", "exit 1\n");
  write_script(tmp / "cargo-home" / "bin" / "cargo", "[ \"$1\" = --version ] && exit 0\nexit 9\n");
  EXPECT_EQ(find_cargo(), (tmp / "cargo-home" / "bin" / "cargo").string());
}

TEST_F(FindCargo, FallsBackUnderHomeWithoutCargoHome) {
  env.unset("CARGO_HOME");
  env.set("HOME", (tmp / "home").string());
  write_script(tmp / "home" / ".cargo" / "bin" / "cargo", "exit 0\n");
  EXPECT_EQ(find_cargo(), (tmp / "home" / ".cargo" / "bin" / "cargo").string());
}

TEST_F(FindCargo, PrefersTheSearchPath) {
  write_script(tmp / "path" / "cargo", "exit 0\n");
  write_script(tmp / "cargo-home" / "bin" / "cargo", "exit 0\n");
  EXPECT_EQ(find_cargo(), "cargo");
}

TEST_F(FindCargo, AnswersNoneWhenNeitherWorks) {
  write_script(tmp / "path" / "cargo", "exit 1\n");
  write_script(tmp / "cargo-home" / "bin" / "cargo", "exit 2\n");
  EXPECT_EQ(find_cargo(), std::nullopt);
  fs::remove(tmp / "path" / "cargo");
  fs::remove(tmp / "cargo-home" / "bin" / "cargo");
  EXPECT_EQ(find_cargo(), std::nullopt);
}

// The real toolchain, as the application finds it.
std::string real_cargo() {
  const std::optional<std::string> cargo = find_cargo();
  return cargo ? *cargo : std::string();
}

TEST(RunCheck, RealCargoPassesAndFailsWithItsDiagnostics) {
  const std::string cargo = real_cargo();
  ASSERT_FALSE(cargo.empty()) << "cargo is needed for this test";
  TempDir tmp;
  write_file(tmp / "Cargo.toml", MANIFEST);
  write_file(tmp / "src" / "lib.rs", "pub fn add(a: i32, b: i32) -> i32 { a + b }\n");
  Result<CheckResult> good = run_check(cargo, tmp.path());
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_TRUE(good.value().passed) << good.value().errors;

  write_file(tmp / "src" / "lib.rs", "pub fn add(a: i32) -> i32 { \"no\" }\n");
  Result<CheckResult> bad = run_check(cargo, tmp.path());
  ASSERT_TRUE(bad.ok()) << bad.error();
  EXPECT_FALSE(bad.value().passed);
  EXPECT_NE(bad.value().errors.find("error[E0308]"), std::string::npos) << bad.value().errors;
  EXPECT_NE(bad.value().errors.find("src/lib.rs"), std::string::npos);
}

TEST(RunCheck, WarningsDoNotFailTheCheck) {
  const std::string cargo = real_cargo();
  ASSERT_FALSE(cargo.empty());
  TempDir tmp;
  write_file(tmp / "Cargo.toml", MANIFEST);
  write_file(tmp / "src" / "lib.rs", "fn unused() { let x = 1; }\n");
  Result<CheckResult> r = run_check(cargo, tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().passed);
  EXPECT_NE(r.value().errors.find("warning"), std::string::npos);
}

TEST(RunCheck, DrainsMegabytesOnBothStreamsAndDecodesInvalidBytes) {
  TempDir tmp;
  // Fills the output pipe first, then the error pipe: a runner reading only one would hang.
  write_script(tmp / "fake-cargo",
               "[ \"$1 $2\" = \"check --quiet\" ] || exit 64\n"
               "[ \"$(pwd)\" = \"" +
                   tmp.path().string() +
                   "\" ] || exit 65\n"
                   "head -c 3000000 /dev/zero | tr '\\0' o\n"
                   "printf 'bad \\377\\376 bytes\\n' >&2\n"
                   "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                   "head -c 3000000 /dev/zero | tr '\\0' o\n"
                   "exit 101\n");
  Result<CheckResult> r = run_check((tmp / "fake-cargo").string(), tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().passed);
  const std::string& errors = r.value().errors;
  EXPECT_TRUE(errors.starts_with("bad \uFFFD\uFFFD bytes\n"));
  EXPECT_EQ(errors.size(), std::string("bad \uFFFD\uFFFD bytes\n").size() + 3000000);
  EXPECT_TRUE(is_valid_utf8(errors));
  EXPECT_EQ(errors.find('o'), std::string::npos);  // standard output is not mixed in
}

TEST(RunCheck, ReadsNothingFromStandardInput) {
  TempDir tmp;
  write_script(tmp / "fake-cargo", "cat; read x && exit 1\nexit 0\n");
  Result<CheckResult> r = run_check((tmp / "fake-cargo").string(), tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().passed);
}

TEST(RunCheck, ProgramGoneAfterTheProbeCannotRun) {
  ScopedEnv env;
  TempDir tmp;
  env.set("PATH", (tmp / "empty").string());
  env.set("CARGO_HOME", (tmp / "cargo-home").string());
  write_script(tmp / "cargo-home" / "bin" / "cargo", "exit 0\n");
  const std::optional<std::string> cargo = find_cargo();
  ASSERT_TRUE(cargo.has_value());
  fs::remove(*cargo);
  Result<CheckResult> r = run_check(*cargo, tmp.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not run cargo: No such file or directory");
}

TEST(RunCheck, BareNameMissingFromPathCannotRun) {
  ScopedEnv env;
  TempDir tmp;
  env.set("PATH", tmp.path().string());
  Result<CheckResult> r = run_check("cargo", tmp.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not run cargo: No such file or directory");
}

TEST(RunProcess, ChildGetsOnlyTheThreeStandardDescriptors) {
  TempDir tmp;
  const int leaky = ::open(tmp.path().c_str(), O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaky, 0);
  Result<platform::ProcessResult> r = platform::run_process("/bin/ls", {"/proc/self/fd"});
  ::close(leaky);
  ASSERT_TRUE(r.ok()) << r.error();
  // ls itself opens one more to read the folder.
  EXPECT_EQ(r.value().stdout_bytes, "0\n1\n2\n3\n");
  EXPECT_EQ(r.value().exit_code, 0);
}

TEST(RunProcess, ReportsTheExitCodeAndRunsInTheGivenFolder) {
  TempDir tmp;
  platform::ProcessOptions options;
  options.cwd = tmp.path();
  Result<platform::ProcessResult> r =
      platform::run_process("/bin/sh", {"-c", "pwd; echo oops >&2; exit 7"}, options);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().exit_code, 7);
  EXPECT_EQ(r.value().stdout_bytes, tmp.path().string() + "\n");
  EXPECT_EQ(r.value().stderr_bytes, "oops\n");
}

}  // namespace
}  // namespace tarnwick::translate
