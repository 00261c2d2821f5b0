// Stopping translations from the page, and the progress events' payload.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/translations.h"

namespace tarnwick {
namespace {

using translate::Progress;

// The calls follow a fixed life cycle: asked() counts a request, begin() hands out the running
// translation, and resetting that handle ends it. A stop applies to what has been asked for and
// not yet ended at that moment.
TEST(Translations, StopReachesTheRunningOneAndEveryWaitingOneButNoLaterOne) {
  Translations t;
  EXPECT_FALSE(t.stop());  // nothing asked for: nothing to stop, and nothing stopped later

  t.asked();
  auto first = t.begin();
  EXPECT_FALSE(first->stop()->requested());
  t.asked();  // a second one waits for the worker
  // One translation is running and one is only asked for; the single call must mark both.
  EXPECT_TRUE(t.stop());
  EXPECT_TRUE(first->stop()->requested());
  first.reset();
  // Begun after the stop, yet asked for before it, so it starts with its stop flag already set.
  auto second = t.begin();
  EXPECT_TRUE(second->stop()->requested()) << "a translation waiting at the stop must not run";
  second.reset();

  t.asked();
  auto third = t.begin();
  EXPECT_FALSE(third->stop()->requested())
      << "a stop must not reach a translation asked for after it";
  third.reset();
  // All three have ended, so nothing is left to stop and the answer is false again.
  EXPECT_FALSE(t.stop());
}

TEST(ProgressJson, CarriesEachStepAndTheCheckedRoundsWholeAsText) {
  // An unset round is sent as 0, and fields that belong to other steps are left out altogether.
  EXPECT_EQ(progress_json({.step = Progress::Step::asking}),
            R"({"step":"asking","round":0,"rounds":5})");
  EXPECT_EQ(progress_json({.step = Progress::Step::checking, .round = 2}),
            R"({"step":"checking","round":2,"rounds":5})");
  const std::string draft = "pub fn f() -> i32 { \"<b>\" }";
  const std::string output = "error[E0308]: mismatched types\n --> src/lib.rs:1:21\n";
  const nlohmann::ordered_json checked = nlohmann::ordered_json::parse(
      progress_json({.step = Progress::Step::checked,
                     .round = 3,
                     .draft = draft,
                     .passed = false,
                     .output = output,
                     .errors = {1, "E0308 mismatched types"}}));
  // Both sides keep their key order, so comparing the dumps checks the order too. The errors pair
  // is split into two keys: its count 1 becomes "errors" and its text becomes "first".
  EXPECT_EQ(checked.dump(), nlohmann::ordered_json({{"step", "checked"},
                                                    {"round", 3},
                                                    {"rounds", 5},
                                                    {"passed", false},
                                                    {"errors", 1},
                                                    {"first", "E0308 mismatched types"},
                                                    {"draft", draft},
                                                    {"output", output}})
                                .dump());
  // Whatever bytes a draft holds, the payload is JSON text.
  const std::string bad = progress_json(
      {.step = Progress::Step::checked, .round = 1, .draft = "caf\xE9", .output = ""});
  // The byte E9 announces a three-byte UTF-8 sequence that never follows, so it is replaced by
  // U+FFFD; parse() would throw if the raw byte had been sent.
  EXPECT_EQ(nlohmann::json::parse(bad).at("draft"), "caf\uFFFD");
}

TEST(ProgressJson, CarriesEachWaitWithItsReasonAndEachReplyWithWhetherItWasCut) {
  // The wait travels as a plain number of milliseconds, 1500 here, beside the attempt counts.
  EXPECT_EQ(progress_json({.step = Progress::Step::waiting,
                           .round = 2,
                           .reason = "The hosted service is overloaded (529)",
                           .wait = std::chrono::milliseconds(1500),
                           .attempt = 2,
                           .attempts = 3}),
            R"J({"step":"waiting","round":2,"rounds":5,"reason":"The hosted service is )J"
            R"J(overloaded (529)","wait":1500,"attempt":2,"attempts":3})J");
  EXPECT_EQ(progress_json({.step = Progress::Step::replied, .round = 1, .cut = true}),
            R"({"step":"replied","round":1,"rounds":5,"cut":true})");
  // Round 6 of 5 is passed on as given, not clamped, and "cut" is written out even when false.
  EXPECT_EQ(progress_json({.step = Progress::Step::replied, .round = 6}),
            R"({"step":"replied","round":6,"rounds":5,"cut":false})");
}

}  // namespace
}  // namespace tarnwick
