/*
 * Builds the text shown while a translation or project run works, and the line that closes a run.
 * The functions only turn values into strings: the caller owns the Tally, keeps it current and
 * does the writing. Tally::done feeds the bar, the estimate and the place shown in front of a
 * unit's line, so these agree as long as they are given the same tally. Widths are counted in
 * UTF-8 characters, since the lines hold dots and ellipses of several bytes.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#include "behaviour/report.h"

namespace tarnwick::cli {
namespace {

using project::UnitStatus;

// The words for a count of units in a status, in the order the bar shows them.
struct CountWords {
  UnitStatus status;
  const char* words;
};
// Pending units have no entry here: the bar shows them only in the gap between the done count and
// the total.
constexpr CountWords BAR_COUNTS[] = {
    {UnitStatus::translated, "translated"}, {UnitStatus::agrees, "agree"},
    {UnitStatus::differs, "differ"},        {UnitStatus::not_checked, "not checked"},
    {UnitStatus::failed, "failed"},         {UnitStatus::stub, "stub"},
    {UnitStatus::working, "working"},
};

std::string seconds_text(std::chrono::milliseconds took) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(took.count()) / 1000.0);
  return buf;
}

// The first line of `text`; when it only announces what follows ("The last errors:"), with the
// first line that follows.
std::string first_line(const std::string& text, std::size_t at_most) {
  // Without a line feed, find gives npos and substr takes the whole text.
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == ':') {
    std::size_t at = line.size();
    // Here at stands on the line feed that ends the line last read. Blank lines are passed over,
    // so "The last errors:\n\n  E0308" becomes "The last errors: E0308"; when nothing follows, the
    // announcing line stays alone.
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at + 1), text.size());
      std::string next = text.substr(at + 1, end - at - 1);
      // For a line of blanks only, find_first_not_of gives npos and erase empties it, so it counts
      // as blank.
      next.erase(0, next.find_first_not_of(" \t"));
      if (!next.empty()) {
        line += " " + next;
        break;
      }
      at = end;
    }
  }
  // The limit is in bytes and does not include the ellipsis, which is added after the cut.
  if (line.size() > at_most) {
    // Cut at a character's start, never inside one.
    std::size_t cut = at_most;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut) + "\u2026";
  }
  return line;
}

// The width `text` takes on a terminal: its characters, not its bytes.
int width_of(const std::string& text) {
  int n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Continuation bytes are skipped before counting, so the cut falls in front of a whole character.
// With 2 columns, "abc" is cut when the count reaches 2 at "c", which leaves "ab".
std::string cut_to_width(const std::string& text, int columns) {
  int n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (n++ == columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

// A negative duration shows as 0:00. From an hour on the hours come first: 3723 s gives "1:02:03",
// while 754 s gives "12:34".
std::string clock_text(std::chrono::seconds duration) {
  const long long s = std::max<long long>(duration.count(), 0);
  char buf[48];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

std::string step_line(const translate::Progress& p) {
  using Step = translate::Progress::Step;
  const std::string of =
      "Round " + std::to_string(p.round) + " of " + std::to_string(translate::MAX_ATTEMPTS);
  switch (p.step) {
    case Step::asking:
      return "Asking the model for a first draft\u2026";
    case Step::replied:
      return "Draft " + std::to_string(p.round) + " arrived" +
             (p.cut ? " (the reply was cut at the token limit, so it is incomplete)." : ".");
    case Step::checking:
      return of + ": cargo check\u2026";
    case Step::checked: {
      if (p.passed) return of + ": cargo check passed.";
      const int n = p.errors.count;
      std::string line = of + ": cargo check found " +
                         (n == 1 ? std::string("1 error") : std::to_string(n) + " errors");
      if (!p.errors.first.empty()) line += " (" + p.errors.first + ")";
      // The loop asks for a fix after every failed check, the last one included.
      return line + "; asking for a fix\u2026";
    }
    case Step::waiting: {
      // Rounded up, so a wait of 300 ms reads as 1 s and not as 0 s.
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(p.wait).count();
      return std::string(p.reason) + ": trying again in " + std::to_string(seconds) + " s (try " +
             std::to_string(p.attempt) + " of " + std::to_string(p.attempts) + ")\u2026";
    }
  }
  // Reached only by a step value outside the enumeration, since each case above returns.
  return {};
}

std::string behaviour_phase_line(const std::string& phase) {
  if (phase == "reading") return "Behaviour check: reading the original\u2026";
  if (phase == "building") return "Behaviour check: building both programs\u2026";
  if (phase == "running") return "Behaviour check: running both on the same inputs\u2026";
  if (phase == "clippy") return "Behaviour check: asking clippy\u2026";
  // A phase without words of its own is shown under the name it came with.
  return "Behaviour check: " + phase + "\u2026";
}

int Tally::done() const {
  // Capped at the total, which keeps the filled part of the bar within its cells and the number of
  // units left from going below zero. With 5 from before and 7 finished now, 12 are done.
  return std::min(total, earlier + counts.finished());
}

std::optional<std::chrono::seconds> estimate_left(const Tally& tally,
                                                  std::chrono::seconds elapsed) {
  // Only units worked on in this run set the pace. Earlier ones took none of the elapsed time and
  // would make the estimate too short.
  const int now = tally.worked;
  const int left = tally.total - tally.done();
  if (now <= 0 || left <= 0) return std::nullopt;
  // Rounded up: an estimate that says 0:00 while work remains helps nobody.
  const long long secs = (elapsed.count() * left + now - 1) / now;
  // In the first second elapsed is still 0, and rounding up alone would give 0; the least estimate
  // is 1 s. Otherwise 4 units in 31 s with 10 left give (310 + 3) / 4 = 78 s.
  return std::chrono::seconds(std::max<long long>(secs, 1));
}

std::string progress_bar(const Tally& tally, std::chrono::seconds elapsed, int columns) {
  std::string counts;
  for (const CountWords& c : BAR_COUNTS) {
    const int n = tally.counts[c.status];
    if (n == 0) continue;
    if (!counts.empty()) counts += " \u00b7 ";
    counts += std::to_string(n) + " " + c.words;
  }
  if (tally.earlier > 0)
    counts += (counts.empty() ? "" : " \u00b7 ") + std::to_string(tally.earlier) + " from before";
  std::string times = clock_text(elapsed);
  if (const auto left = estimate_left(tally, elapsed)) times += ", about " + clock_text(*left) + " left";
  const std::string place = std::to_string(tally.done()) + "/" + std::to_string(tally.total);
  std::string text = place + (counts.empty() ? "" : "  " + counts) + "  " + times;

  // The bar takes what is left of the line, between 10 and 30 cells; without room, no bar.
  const int room = columns - width_of(text) - 3;
  if (room >= 10) {
    const int cells = std::min(room, 30);
    // Rounded down, so the bar is full only when every unit is done: 12 of 40 in 30 cells fills 9.
    // A total of 0 would divide by zero, hence the check.
    const int full = tally.total > 0 ? cells * tally.done() / tally.total : 0;
    text = "[" + std::string(full, '#') + std::string(cells - full, '-') + "] " + text;
  }
  // On a narrow terminal the end of the text goes first, which is where the times are. The lower
  // bound keeps the width positive when columns is 0 or 1.
  return cut_to_width(text, std::max(columns - 1, 1));
}

// The tally must already count this unit, or the place in front is one behind.
std::string unit_line(const project::RunEvent& e, const Tally& tally) {
  std::string line = "[" + std::to_string(tally.done()) + "/" + std::to_string(tally.total) + "] " +
                     e.unit + (e.file.empty() ? "" : " (" + e.file + ")") + ": " +
                     project::status_name(e.status);
  if (e.status == UnitStatus::failed) line += " (stub kept)";
  if (e.round > 0) line += ", " + std::to_string(e.round) + (e.round == 1 ? " round" : " rounds");
  if (e.took.count() > 0) line += ", " + seconds_text(e.took);
  if (e.tokens_in || e.tokens_out)
    line += ", " + behaviour::with_commas(e.tokens_in) + " tokens in, " +
            behaviour::with_commas(e.tokens_out) + " out";
  // The two good statuses keep their reason to themselves; the others show it, cut so that the log
  // entry stays on one short line.
  if (!e.reason.empty() && e.status != UnitStatus::translated && e.status != UnitStatus::agrees)
    line += ": " + first_line(e.reason, 200);
  return line;
}

std::string summary_line(const project::RunSummary& s) {
  struct Part {
    UnitStatus status;
    const char* one;
    const char* many;
  };
  static constexpr Part PARTS[] = {
      {UnitStatus::agrees, "agrees", "agree"},
      {UnitStatus::differs, "differs", "differ"},
      {UnitStatus::not_checked, "not checked", "not checked"},
      {UnitStatus::translated, "translated", "translated"},
      {UnitStatus::failed, "failed (stub kept)", "failed (stubs kept)"},
      {UnitStatus::stub, "still a stub", "still stubs"},
      {UnitStatus::pending, "not done", "not done"},
  };
  std::string line = std::to_string(s.total) + (s.total == 1 ? " unit" : " units");
  std::string parts;
  // Statuses without units are left out, and the word follows the count: two that agree and one
  // that failed give "3 units: 2 agree, 1 failed (stub kept)."
  for (const Part& p : PARTS) {
    int n = s.counts[p.status];
    // A unit still marked as working when the run ends was not completed, so it is counted with
    // the pending ones as not done.
    if (p.status == UnitStatus::pending) n += s.counts[UnitStatus::working];
    if (n == 0) continue;
    parts += (parts.empty() ? ": " : ", ") + std::to_string(n) + " " + (n == 1 ? p.one : p.many);
  }
  line += parts + ".";
  if (s.tokens_in || s.tokens_out)
    line += " Tokens: " + behaviour::with_commas(s.tokens_in) + " in, " +
            behaviour::with_commas(s.tokens_out) + " out";
  if (s.cost > 0) {
    char buf[48];
    std::snprintf(buf, sizeof buf, ", about $%.2f", s.cost);
    line += buf;
  }
  if (s.tokens_in || s.tokens_out) line += ".";
  if (!s.report.empty()) line += " Report: " + s.report.string();
  return line;
}

}  // namespace tarnwick::cli
