// A cargo that dies by a signal in the middle of a check, or that is gone by the time the
// check starts: a failed check the loop feeds back to the model, or "Could not run cargo: …".
#include <gtest/gtest.h>

#include <string>

#include "translate/test_support.h"
#include "translate/toolchain.h"
#include "translate/translate.h"

namespace tarnwick::faults {
namespace {

using namespace tarnwick::testing;
using translate::CheckResult;
using translate::run_check;

struct Death {
  const char* name;
  const char* script;
  const char* errors;  // standard error as the check must report it
  friend void PrintTo(const Death& d, std::ostream* os) { *os << d.name; }
};

class KilledCargo : public ::testing::TestWithParam<Death> {};

TEST_P(KilledCargo, IsAFailedCheckWithWhatItWroteBeforeDying) {
  TempDir tmp;
  write_script(tmp / "cargo", GetParam().script);
  // As the application runs it: in the sandbox where one can be made.
  const Result<translate::Checker> checker =
      translate::prepare_checker((tmp / "cargo").string(), tmp.path(), "bwrap", tmp / ".home");
  ASSERT_TRUE(checker.ok()) << checker.error();
  const Result<CheckResult> r = run_check(checker.value(), tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().passed);
  EXPECT_EQ(r.value().errors, GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KilledCargo,
    ::testing::Values(Death{"SigkillAfterWriting",
                            "echo 'error[E0425]: cannot find value' >&2\nkill -KILL $$\n",
                            "error[E0425]: cannot find value\n"},
                      Death{"SigkillHalfwayThroughALine",
                            "printf 'error: abo' >&2\nkill -KILL $$\n", "error: abo"},
                      Death{"SigsegvWithNothingWritten", "kill -SEGV $$\n", ""},
                      Death{"SigtermWithInvalidBytes",
                            "printf 'bad \\377 byte\\n' >&2\nkill -TERM $$\n",
                            "bad \xEF\xBF\xBD byte\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class CargoFaultLoop : public ::testing::Test {
 protected:
  TempDir tmp;
  // Every reply is the same small draft; the requests are kept to see what was fed back.
  ScriptedServer model{[](size_t, const RecordedRequest&) {
    return ScriptedReply(200,
                         R"({"content":[{"type":"text","text":"```rust\npub fn f() {}\n```"}]})");
  }};
  translate::TranslateConfig config(const std::string& cargo) {
    translate::TranslateConfig c;
    c.hosted_url = model.url("/v1/messages");
    c.lookup_key = [] { return std::optional<std::string>("key"); };
    c.scratch_dir = tmp / "scratch";
    // The application's own probe, on the stand-in only.
    c.find_cargo = [cargo]() -> std::optional<std::string> {
      if (translate::cargo_usable(cargo)) return cargo;
      return std::nullopt;
    };
    return c;
  }
};

TEST_F(CargoFaultLoop, CargoKilledOnEveryCheckEndsInTheGiveUpTextWithTheLastDraft) {
  const fs::path cargo = tmp / "cargo";
  write_script(cargo,
               "[ \"$1\" = --version ] && exit 0\necho 'error: killed mid-check' >&2\n"
               "kill -KILL $$\n");
  const Result<std::string> r =
      translate::translate(config(cargo.string()), "int f(){}", "hosted", "C/C++");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(
      r.error().starts_with("Couldn't reach a clean compile in 5 attempts. Here's the "
                            "last draft:\n\n"))
      << r.error();
  EXPECT_TRUE(r.error().ends_with("pub fn f() {}\n")) << r.error();
  // The first request and one fix request after each of the five killed checks, each fix
  // carrying what cargo wrote before it died.
  const std::vector<RecordedRequest> requests = model.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (size_t i = 1; i < requests.size(); ++i)
    EXPECT_NE(requests[i].body.find("error: killed mid-check"), std::string::npos) << i;
}

TEST_F(CargoFaultLoop, CargoGoneBetweenProbeAndCheckCannotRun) {
  const fs::path cargo = tmp / "cargo";
  // Passes the probe and removes itself on the way out.
  write_script(cargo, "rm -f \"$0\"\nexit 0\n");
  const Result<std::string> r =
      translate::translate(config(cargo.string()), "int f(){}", "hosted", "C/C++");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Could not run cargo: No such file or directory");
  EXPECT_EQ(model.request_count(), 1u);
}

}  // namespace
}  // namespace tarnwick::faults
