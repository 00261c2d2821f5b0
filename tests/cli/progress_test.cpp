/*
 * Pins the exact text that the progress functions make from plain values: clock times, the time
 * left, the bar, and one-line reports on a unit, a step and a whole run. No run, clock or terminal
 * takes part: tallies, events, elapsed time and width are handed over as arguments. The bar and
 * the unit lines take their position from a tally, in which units from an earlier run count as
 * done but set no pace.
 */
#include "cli/progress.h"

#include <gtest/gtest.h>

namespace tarnwick::cli {
namespace {

using namespace std::chrono_literals;
using project::UnitStatus;

// `worked` counts the units that this run spent time on, and the estimate divides by it. Left at
// 0, as for a unit that failed at once, it gives no pace.
Tally tally(int total, int earlier, std::initializer_list<std::pair<UnitStatus, int>> counts,
            int worked = 0) {
  Tally t;
  t.total = total;
  t.earlier = earlier;
  t.worked = worked;
  for (auto [status, n] : counts) t.counts[status] = n;
  return t;
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so a two-byte middle dot
// adds 1. Comparing size() with the columns would overstate the bar.
int width(const std::string& text) {
  int n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

TEST(Clock, ShowsMinutesAndHours) {
  const struct {
    long long seconds;
    const char* shown;
  } cases[] = {{0, "0:00"}, {7, "0:07"}, {754, "12:34"}, {3723, "1:02:03"}, {-5, "0:00"}};
  for (const auto& c : cases)
    EXPECT_EQ(clock_text(std::chrono::seconds(c.seconds)), c.shown) << c.seconds;
}

// The estimate is elapsed / worked × units left, rounded up. With 4 done earlier and 2 now in 20
// s, a unit takes 10 s and 4 are left: 40 s. With no pace, or nothing left, there is no value
// rather than zero.
TEST(Estimate, FollowsThisRunsPaceOverWhatIsLeft) {
  const struct {
    const char* what;
    Tally tally;
    std::chrono::seconds elapsed;
    std::optional<std::chrono::seconds> left;
  } cases[] = {
      {"nothing finished yet", tally(10, 0, {{UnitStatus::working, 3}}), 30s, std::nullopt},
      {"2 of 10 in 20 s", tally(10, 0, {{UnitStatus::translated, 2}}, 2), 20s, 80s},
      // Units an earlier run finished took none of this run's time.
      {"4 from before, 2 now",
       tally(10, 4, {{UnitStatus::agrees, 1}, {UnitStatus::failed, 1}}, 2), 20s, 40s},
      {"only units from before so far", tally(10, 4, {}), 3s, std::nullopt},
      // A unit that fails before any work (its file did not parse) sets no pace.
      {"a unit failed at once", tally(10, 0, {{UnitStatus::failed, 1}}), 3s, std::nullopt},
      {"all done", tally(3, 1, {{UnitStatus::agrees, 2}}, 2), 9s, std::nullopt},
      {"a fraction rounds up", tally(4, 0, {{UnitStatus::differs, 3}}, 3), 1s, 1s},
      {"working units are not finished",
       tally(4, 0, {{UnitStatus::translated, 1}, {UnitStatus::working, 2}}, 1), 10s, 30s},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_left(c.tally, c.elapsed), c.left) << c.what;
}

TEST(ProgressBar, FitsTheTerminalAndShowsCountsTimeAndEstimate) {
  // Done is 8 + 3 + 1 = 12, without the 2 working units. At 83 / 12 s a unit the other 28 take
  // about 193.7 s, rounded up to 194 s, or 3:14.
  const Tally t = tally(40, 0,
                        {{UnitStatus::translated, 8},
                         {UnitStatus::agrees, 3},
                         {UnitStatus::failed, 1},
                         {UnitStatus::working, 2}},
                        12);
  const std::string wide = progress_bar(t, 83s, 120);
  EXPECT_EQ(wide.rfind("[", 0), 0u) << wide;
  for (const char* part : {"12/40", "8 translated", "3 agree", "1 failed", "2 working", "1:23",
                           "about 3:14 left"})
    EXPECT_NE(wide.find(part), std::string::npos) << part << " in " << wide;
  // 12 of 40 done: 30 cells, 9 of them full.
  EXPECT_NE(wide.find("[#########---------------------]"), std::string::npos) << wide;

  for (int columns : {10, 24, 40, 60, 80, 200}) {
    const std::string bar = progress_bar(t, 83s, columns);
    EXPECT_LT(width(bar), columns) << bar;  // the last cell stays free: no wrap at the edge
    EXPECT_EQ(bar.find('\n'), std::string::npos);
  }
  // Too narrow for a bar: the counts come first.
  EXPECT_EQ(progress_bar(t, 83s, 40).rfind("12/40", 0), 0u);
}

TEST(ProgressBar, NamesUnitsAnEarlierRunFinished) {
  // 6 from before and 1 now make 7 of 10, which fills 21 of the 30 cells.
  const std::string bar = progress_bar(tally(10, 6, {{UnitStatus::agrees, 1}}, 1), 5s, 200);
  EXPECT_NE(bar.find("7/10"), std::string::npos) << bar;
  EXPECT_NE(bar.find("6 from before"), std::string::npos) << bar;
  EXPECT_NE(bar.find("[#####################---------]"), std::string::npos) << bar;
}

TEST(UnitLine, SaysStatusRoundsTimeTokensAndTheFirstLineOfAFailure) {
  project::RunEvent e;
  e.kind = project::RunEvent::Kind::unit;
  e.unit = "a.c:helper";
  e.file = "a.c";
  e.status = UnitStatus::failed;
  e.round = 5;
  // The first line ends in a colon and doesn't name the error, so the next line that isn't blank
  // is joined to it; the location and the rest are dropped.
  e.reason = "Did not compile in 5 checks. The last errors:\n\nerror[E0308]: mismatched types\n"
             " --> src/a.rs:3:5\nmore";
  e.tokens_in = 12345;
  e.tokens_out = 678;
  e.took = 3100ms;
  EXPECT_EQ(unit_line(e, tally(40, 0, {{UnitStatus::failed, 1}})),
            "[1/40] a.c:helper (a.c): failed (stub kept), 5 rounds, 3.1 s, 12,345 tokens in, 678 "
            "out: Did not compile in 5 checks. The last errors: error[E0308]: mismatched types");
  e.status = UnitStatus::agrees;
  e.round = 1;
  e.reason = "agrees on 1,000 inputs";
  // Without tokens the line leaves out the token part; for a unit that agrees it leaves out the
  // reason too.
  e.tokens_in = e.tokens_out = 0;
  EXPECT_EQ(unit_line(e, tally(40, 3, {{UnitStatus::agrees, 1}})),
            "[4/40] a.c:helper (a.c): agrees, 1 round, 3.1 s");
}

TEST(SummaryLine, CountsEachStatusOnceAndNamesTheReport) {
  project::RunSummary s;
  s.total = 6;
  s.counts[UnitStatus::agrees] = 3;
  s.counts[UnitStatus::failed] = 1;
  // Pending and working are added together as the 2 units not done.
  s.counts[UnitStatus::pending] = 1;
  s.counts[UnitStatus::working] = 1;
  s.tokens_in = 2000;
  s.tokens_out = 100;
  s.cost = 0.126;
  s.report = "out/REPORT.md";
  EXPECT_EQ(summary_line(s),
            "6 units: 3 agree, 1 failed (stub kept), 2 not done. Tokens: 2,000 in, 100 out, about "
            "$0.13. Report: out/REPORT.md");
}

TEST(StepLine, SaysTheRoundItsErrorsAndWaits) {
  using Step = translate::Progress::Step;
  translate::Progress p{.step = Step::checked, .round = 2};
  p.errors.count = 3;
  p.errors.first = "mismatched types";
  EXPECT_EQ(step_line(p),
            "Round 2 of 5: cargo check found 3 errors (mismatched types); asking for a fix\u2026");
  // The errors set above stay in place: a passed check must hide them.
  p.passed = true;
  EXPECT_EQ(step_line(p), "Round 2 of 5: cargo check passed.");
  translate::Progress wait{.step = Step::waiting, .round = 1, .reason = "The service is busy",
                           .wait = 1500ms, .attempt = 2, .attempts = 3};
  EXPECT_EQ(step_line(wait), "The service is busy: trying again in 2 s (try 2 of 3)\u2026");
}

}  // namespace
}  // namespace tarnwick::cli
