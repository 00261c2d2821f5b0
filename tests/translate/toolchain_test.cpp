/*
 * Checks how cargo is found, how a checker is prepared for it and how a check runs and reports.
 * Small shell scripts stand in for cargo where a test needs a given exit code, output or hang, and
 * the real toolchain is used where its diagnostics matter. `prepare_checker` comes first and
 * settles the program and the confinement; `run_check` then takes that checker and a crate folder,
 * and one checker can serve several runs. A check that ran and failed is a successful result with
 * `passed` false, while a cargo that can't be started is an error.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/process.h"
#include "test_support.h"
#include "translate/prompts.h"
#include "translate/toolchain.h"

namespace tarnwick::translate {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// The dependency table is empty, so cargo has nothing to download.
constexpr const char* MANIFEST =
    "[package]\nname = \"probe\"\nversion = \"0.1.0\"\nedition = \"2021\"\n\n[dependencies]\n";

// Narrows PATH to one folder of the test's own and points CARGO_HOME at another, so a cargo
// installed on the machine can't be found in their place. The scripts placed there must make do
// with shell built-ins, since PATH leads to no other programs.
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
  // Succeeds for `--version` and exits 9 for anything else, so the fallback counts as working only
  // if it is tried with that argument.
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
  // A cargo on PATH is named by the bare word, while the fallbacks are named by their full path.
  EXPECT_EQ(find_cargo(), "cargo");
}

TEST_F(FindCargo, AnswersNoneWhenNeitherWorks) {
  write_script(tmp / "path" / "cargo", "exit 1\n");
  write_script(tmp / "cargo-home" / "bin" / "cargo", "exit 2\n");
  EXPECT_EQ(find_cargo(), std::nullopt);
  // The first half has files that run and fail, the second has no files at all; both must give
  // none and not an error.
  fs::remove(tmp / "path" / "cargo");
  fs::remove(tmp / "cargo-home" / "bin" / "cargo");
  EXPECT_EQ(find_cargo(), std::nullopt);
}

// Every check runs in the sandbox where one can be made, and unconfined where not: each case
// runs both ways.
enum class Confined { yes, no };

class RunCheck : public ::testing::TestWithParam<Confined> {
 protected:
  // The checker the application would prepare for `cargo` on the crate in `tmp`.
  Checker checker(const std::string& cargo) {
    const bool confined = GetParam() == Confined::yes;
    // An empty sandbox program asks for an unconfined checker. Cargo's home lies in the crate's
    // folder here, under a name of its own.
    Result<Checker> c = prepare_checker(cargo, tmp.path(), confined ? "bwrap" : "", tmp / ".home");
    if (!c) throw std::runtime_error(c.error());
    // Preparation can succeed without a sandbox. Without this test, a sandboxed case could run
    // unconfined and pass without having tested confinement.
    if (confined && !c.value().sandbox)
      throw std::runtime_error("no sandbox here: " + c.value().unconfined_because.why);
    return c.value();
  }
  // Skips the sandboxed cases on a machine where bwrap is missing or can't make a sandbox; the
  // unconfined ones still run. The probe uses a folder of its own so that `tmp` stays untouched.
  void SetUp() override {
    if (GetParam() == Confined::yes) {
      TempDir probe;
      platform::Confinement c{"bwrap", probe.path(), {}, {}};
      if (auto why = platform::sandbox_unavailable(c)) GTEST_SKIP() << why->why;
    }
  }
  TempDir tmp;
};

// The real toolchain, as the application finds it.
std::string real_cargo() {
  // No cargo becomes an empty string, which the callers assert against before they go on.
  const std::optional<std::string> cargo = find_cargo();
  return cargo ? *cargo : std::string();
}

TEST_P(RunCheck, RealCargoPassesAndFailsWithItsDiagnostics) {
  const std::string cargo = real_cargo();
  ASSERT_FALSE(cargo.empty()) << "cargo is needed for this test";
  write_file(tmp / "Cargo.toml", MANIFEST);
  write_file(tmp / "src" / "lib.rs", "pub fn add(a: i32, b: i32) -> i32 { a + b }\n");
  const Checker c = checker(cargo);
  Result<CheckResult> good = run_check(c, tmp.path());
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_TRUE(good.value().passed) << good.value().errors;

  write_file(tmp / "src" / "lib.rs", "pub fn add(a: i32) -> i32 { \"no\" }\n");
  Result<CheckResult> bad = run_check(c, tmp.path());
  ASSERT_TRUE(bad.ok()) << bad.error();
  EXPECT_FALSE(bad.value().passed);
  // E0308 is rustc's code for mismatched types: the body is a string where the signature promises
  // an `i32`.
  EXPECT_NE(bad.value().errors.find("error[E0308]"), std::string::npos) << bad.value().errors;
  EXPECT_NE(bad.value().errors.find("src/lib.rs"), std::string::npos);
  // What cargo writes lands in the crate's own folder.
  EXPECT_TRUE(fs::exists(tmp / "target"));
}

TEST_P(RunCheck, WarningsDoNotFailTheCheck) {
  const std::string cargo = real_cargo();
  ASSERT_FALSE(cargo.empty());
  write_file(tmp / "Cargo.toml", MANIFEST);
  write_file(tmp / "src" / "lib.rs", "fn unused() { let x = 1; }\n");
  Result<CheckResult> r = run_check(checker(cargo), tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().passed);
  // `errors` holds what cargo wrote to its error stream, warnings included, so it can be non-empty
  // for a check that passed. Callers must go by `passed`.
  EXPECT_NE(r.value().errors.find("warning"), std::string::npos);
}

TEST_P(RunCheck, DrainsMegabytesOnBothStreamsAndDecodesInvalidBytes) {
  // Fills the output pipe first, then the error pipe: a runner reading only one would hang.
  write_script(tmp / "fake-cargo",
               "[ \"$1 $2\" = \"check --quiet\" ] || exit 64\n"
               "head -c 3000000 /dev/zero | tr '\\0' o\n"
               "printf 'bad \\377\\376 bytes\\n' >&2\n"
               "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
               "head -c 3000000 /dev/zero | tr '\\0' o\n"
               "exit 101\n");
  Result<CheckResult> r = run_check(checker((tmp / "fake-cargo").string()), tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().passed);
  const std::string& errors = r.value().errors;
  EXPECT_TRUE(errors.starts_with("bad \uFFFD\uFFFD bytes\n")) << errors.substr(0, 200);
  // Each of the two invalid bytes becomes U+FFFD, three bytes in UTF-8, so the first line is 4 + 6
  // + 7 = 17 bytes and the whole 3000017. The exact size shows that nothing was cut or lost at
  // this length.
  EXPECT_EQ(errors.size(), std::string("bad \uFFFD\uFFFD bytes\n").size() + 3000000);
  EXPECT_TRUE(is_valid_utf8(errors));
  // The letter `o` fills standard output and occurs nowhere in the error text, so finding one
  // would mean that the streams were mixed.
  EXPECT_EQ(errors.find('o'), std::string::npos);  // standard output is not mixed in
}

TEST_P(RunCheck, EndlessOutputKeepsItsStartAndEndAndSaysWhatWasCut) {
  write_script(tmp / "fake-cargo",
               "echo 'error: the first line' >&2\n"
               "head -c 20000000 /dev/zero | tr '\\0' x >&2\n"
               "echo >&2\necho 'error: the last line' >&2\nexit 101\n");
  Result<CheckResult> r = run_check(checker((tmp / "fake-cargo").string()), tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string& errors = r.value().errors;
  // The 200 bytes on top leave room for the marker between the kept start and end.
  EXPECT_LT(errors.size(), CHECK_ERRORS_HEAD + CHECK_ERRORS_TAIL + 200);
  EXPECT_TRUE(errors.starts_with("error: the first line\n"));
  EXPECT_TRUE(errors.ends_with("error: the last line\n"));
  // The sum is the full length of the error stream: 22 bytes for the first line with its newline,
  // the 20000000 of filler, a newline, and 21 for the last line. What isn't kept at either end is
  // what the marker must report.
  const uint64_t cut = 22 + 20000000 + 1 + 21 - CHECK_ERRORS_HEAD - CHECK_ERRORS_TAIL;
  EXPECT_NE(errors.find(cut_marker(cut)), std::string::npos);
}

// The helper runs in the background, so killing just the process that was started would leave it
// behind. The final `exec` keeps the shell's process id, so the id written down is that of the
// long sleep.
TEST_P(RunCheck, ACheckPastTheTimeLimitIsKilledWithWhatItStartedAndFails) {
  const fs::path pids = tmp / "pids";
  // A compiler stand-in that starts a helper and then never ends; both write their pids into
  // the crate's folder, which is the working folder confined and the manifest's unconfined.
  write_script(tmp / "fake-cargo",
               "cd \"$(dirname \"${4:-./Cargo.toml}\")\"\n"
               "sleep 600 & echo $! >> pids\necho $$ >> pids\n"
               "echo 'error: still compiling' >&2\nexec sleep 600\n");
  write_file(tmp / "Cargo.toml", MANIFEST);
  Checker c = checker((tmp / "fake-cargo").string());
  c.time_limit = std::chrono::milliseconds(1500);
  const auto started = std::chrono::steady_clock::now();
  Result<CheckResult> r = run_check(c, tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_FALSE(r.value().passed);
  EXPECT_TRUE(r.value().errors.starts_with("error: still compiling\n")) << r.value().errors;
  EXPECT_NE(r.value().errors.find("did not finish within 1.5 seconds and was stopped"),
            std::string::npos)
      << r.value().errors;
  // The process table, not a flag: neither stand-in is left, in the sandbox or outside it.
  EXPECT_EQ(testing::processes_in(tmp.path()), std::vector<int>{});
}

TEST_P(RunCheck, ReadsNothingFromStandardInput) {
  // With an empty input `cat` ends at once and `read` fails, so the script reaches `exit 0`. A
  // line of input would give exit 1, and an input left open would hang it.
  write_script(tmp / "fake-cargo", "cat; read x && exit 1\nexit 0\n");
  Result<CheckResult> r = run_check(checker((tmp / "fake-cargo").string()), tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().passed);
}

TEST_P(RunCheck, ProgramGoneAfterThePreparationCannotRun) {
  write_script(tmp / "fake-cargo", "exit 0\n");
  const Checker c = checker((tmp / "fake-cargo").string());
  // The checker was prepared while the program existed, so the failure has to come from the run
  // itself, with the same words in the sandbox and outside it.
  fs::remove(tmp / "fake-cargo");
  Result<CheckResult> r = run_check(c, tmp.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not run cargo: No such file or directory");
}

INSTANTIATE_TEST_SUITE_P(Both, RunCheck, ::testing::Values(Confined::yes, Confined::no),
                         [](const auto& info) {
                           // GoogleTest puts this after the test's name, so a failure shows which
                           // of the two ways it came from.
                           return std::string(info.param == Confined::yes ? "Sandboxed"
                                                                          : "Unconfined");
                         });

TEST(PrepareChecker, ProgramMissingFromPathCannotRun) {
  ScopedEnv env;
  TempDir tmp;
  // PATH leads to an empty folder, so bwrap is missing as well; the missing cargo is what gets
  // reported.
  env.set("PATH", tmp.path().string());
  const Result<Checker> r = prepare_checker("cargo", tmp.path(), "bwrap", tmp / ".home");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not run cargo: No such file or directory");
}

// A missing sandbox program is no failure: the checker is still usable, and it carries the reason
// and the remedy for the caller to show.
TEST(PrepareChecker, WithoutTheSandboxProgramSaysWhyAndHow) {
  TempDir tmp;
  write_script(tmp / "fake-cargo", "exit 0\n");
  const Result<Checker> r = prepare_checker((tmp / "fake-cargo").string(), tmp.path(),
                                            (tmp / "no-bwrap-here").string(), tmp / ".home");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().sandbox.has_value());
  EXPECT_EQ(r.value().unconfined_because.why, "bubblewrap (bwrap) isn't installed");
  EXPECT_NE(r.value().unconfined_because.remedy.find("apt install bubblewrap"), std::string::npos);
  // Cargo's home without a sandbox is a private folder of its own.
  EXPECT_EQ(testing::file_mode(tmp / ".home"), 0700u);
}

}  // namespace
}  // namespace tarnwick::translate
