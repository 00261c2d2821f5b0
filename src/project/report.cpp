#include "project/report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "base/text.h"
#include "platform/files.h"
#include "project/estimate.h"
#include "translate/toolchain.h"

namespace tarnwick::project {
namespace {

using nlohmann::ordered_json;

// The length of the run of backticks that starts at `at`.
size_t backticks_at(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && text[end] == '`') ++end;
  return end - at;
}

// Where the next run of exactly `n` backticks from `from` starts, or npos.
size_t backticks_from(const std::string& text, size_t from, size_t n) {
  for (size_t at = text.find('`', from); at != std::string::npos; at = text.find('`', at)) {
    const size_t run = backticks_at(text, at);
    if (run == n) return at;
    at += run;
  }
  return std::string::npos;
}

// The longest run of backticks in `text`.
size_t longest_backticks(const std::string& text) {
  size_t longest = 0;
  for (size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at)) {
    const size_t run = backticks_at(text, at);
    longest = std::max(longest, run);
    at += run;
  }
  return longest;
}

bool is_word_char(const std::string& text, size_t at) {
  return at < text.size() && std::isalnum(static_cast<unsigned char>(text[at]));
}

// Whether `out` ends in an odd number of backslashes, which escape the character that follows.
bool ends_escaping(const std::string& out) {
  bool odd = false;
  for (auto it = out.rbegin(); it != out.rend() && *it == '\\'; ++it) odd = !odd;
  return odd;
}

// `text` as plain text on one line of Markdown, in a table's cell or a heading, whatever it holds
// (a model's words, a file's name): control characters escaped, and each character that could
// start markup (a link, an image, HTML, an entity, emphasis, math, the cell's end) escaped with
// a backslash. A code span (`name`) is kept, its content being literal already, but for its
// pipes, which end a cell even there unless escaped (a table reads backslashes in pairs); an
// underscore inside a word cannot start emphasis and is kept too.
std::string plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '`') {
      const size_t n = backticks_at(text, i);
      const size_t close = backticks_from(text, i + n, n);
      const size_t end = close == std::string::npos ? i + n : close + n;
      for (; i < end; ++i) {
        // Backticks that close nothing are escaped, so no later run pairs with them.
        if (close == std::string::npos || (text[i] == '|' && !ends_escaping(out))) out += '\\';
        out += text[i];
      }
      continue;
    }
    const bool in_word =
        c == '_' && i > 0 && is_word_char(text, i - 1) && is_word_char(text, i + 1);
    if (std::string_view("\\*_~[]<>&|$").find(c) != std::string_view::npos && !in_word) out += '\\';
    out += c;
    ++i;
  }
  return escape_controls(out, false);
}

// The first line of `text`, for a table cell: at most 160 bytes, as plain text.
std::string cell(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (line.size() > 160) {
    size_t cut = 157;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line = line.substr(0, cut) + "...";
  }
  return plain(line);
}

// `raw` on one line as a code span that holds: its fence longer than any run of backticks in it.
std::string code(const std::string& raw) {
  const std::string text = escape_controls(raw, false);
  const std::string fence(longest_backticks(text) + 1, '`');
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  return fence + (pad ? " " + text + " " : text) + fence;
}

// `raw` as a fenced block that holds whatever it holds: control characters escaped (line feeds
// kept), and a fence longer than any run of backticks inside, so that no line of it closes the
// block and nothing after such a line is read as the report's own.
std::string fenced(const std::string& raw) {
  const std::string text = escape_controls(raw, true);
  const std::string fence(std::max<size_t>(3, longest_backticks(text) + 1), '`');
  return fence + "\n" + text + (text.ends_with('\n') ? "" : "\n") + fence + "\n";
}

// Why the unit ended as it did, in one line.
std::string reason_line(const UnitRecord& u) {
  if (u.status == UnitStatus::failed && !u.rounds.empty() && !u.rounds.back().passed) {
    const translate::ErrorSummary e = translate::summarize_errors(u.rounds.back().errors);
    if (e.count > 0)
      return "did not compile in " + std::to_string(u.rounds.size()) + " checks: " +
             std::to_string(e.count) + (e.count == 1 ? " error, " : " errors, ") + e.first;
  }
  return u.reason;
}

// The APIs checked as call sequences: each with its files and its verdict, then the line of
// the sequence (with the inputs that show a difference).
std::string api_section(const std::vector<ApiVerdict>& apis) {
  if (apis.empty()) return {};
  std::string md = "\n## APIs checked as call sequences\n\n";
  for (const ApiVerdict& a : apis) {
    std::string files;
    for (const std::string& f : a.files) files += (files.empty() ? "" : ", ") + code(f);
    md += "- " + code(a.name) + " (" + files + "): " + status_name(a.verdict.status) + " \u2014 " +
          cell(a.verdict.line) + "\n";
  }
  return md;
}

ordered_json apis_json(const std::vector<ApiVerdict>& apis) {
  ordered_json out = ordered_json::array();
  for (const ApiVerdict& a : apis)
    out.push_back({{"sequence", a.name},
                   {"functions", a.ids},
                   {"files", a.files},
                   {"status", status_name(a.verdict.status)},
                   {"behaviour", a.verdict.line}});
  return out;
}

// "3 translated, 1 failed": the units by status, those with none left out.
std::string counts_line(const RunSummary& total) {
  std::string counts;
  for (UnitStatus k : ALL_STATUSES)
    if (total.counts[k] != 0)
      counts +=
          (counts.empty() ? "" : ", ") + std::to_string(total.counts[k]) + " " + status_name(k);
  return counts;
}

ordered_json counts_json(const RunSummary& total) {
  ordered_json counts = ordered_json::object();
  for (UnitStatus k : ALL_STATUSES)
    if (total.counts[k] != 0) counts[status_name(k)] = total.counts[k];
  return counts;
}

// The report's first lines: what was run, what it spent and the estimate, what was left out,
// the skeleton, the crate and its safety.
std::string summary_section(const ReportInput& in, const RunSummary& total) {
  const std::string counts = counts_line(total);
  const std::string price_note =
      in.mode == Mode::local ? "a local model costs nothing"
      : in.price ? "at " + dollars(in.price->input) + " in and " + dollars(in.price->output) +
                       " out per million tokens"
                 : "no price for " + cell(in.model) + " in settings.json: counted as $0";
  std::string md = "# Translation report\n\n";
  md += "- Source: " + code(in.source) + "\n";
  md += "- Model: " + cell(in.model) + " (" + cell(mode_name(in.mode)) + ")\n";
  md += "- Units: " + std::to_string(total.total) + (counts.empty() ? "" : " \u2014 " + counts) +
        "\n";
  if (in.stopped)
    md += "- " +
          (in.stop_line.empty()
               ? std::string("The run was stopped before every unit was done; run it again to "
                             "resume.")
               : in.stop_line) +
          "\n";
  md += "- Tokens: " + std::to_string(total.tokens_in) + " in, " +
        std::to_string(total.tokens_out) + " out; estimated cost " + dollars(total.cost) + " (" +
        price_note + ")\n";
  if (const std::optional<Estimate>& e = in.state.first_estimate)
    md += "- Estimated when the run began, for the " + std::to_string(e->to_send) +
          " units it was to send: " + std::to_string(e->tokens_in) + " tokens in, " +
          std::to_string(e->tokens_out) + " out, " + dollars(e->cost) + ", " +
          duration_words(e->time) + "\n";
  if (!in.state.left_out.empty()) {
    md += "- Left out by the user (not sent; their stubs stay):";
    for (const std::string& what : in.state.left_out) md += " " + code(what);
    md += "\n";
  }
  md += "- Skeleton: " + cell(skeleton_status_name(in.state.skeleton_status)) + "\n";
  for (const auto& [module, errors] : in.state.broken_modules)
    md += "  - module " + code(module) + " does not compile: " +
          cell(translate::summarize_errors(errors).first) + "\n";
  for (const std::string& note : in.layout_notes) md += "  - " + cell(note) + "\n";
  md += std::string("- Crate: ") +
        (in.stopped          ? "not checked: the run was stopped"
         : in.crate_compiles ? "compiles"
                             : "does not compile: " + cell(in.crate_errors)) +
        "\n";
  for (const std::string& line : in.safety) md += "- " + line + "\n";
  return md;
}

// The table of the units, a row each.
std::string units_table(const ReportInput& in) {
  std::string md =
      "\n| Unit | File | Status | Rounds | Behaviour | Tokens in | Tokens out | Cost | Reason |\n";
  md += "|---|---|---|---|---|---|---|---|---|\n";
  for (const UnitRecord& u : in.units)
    md += "| " + cell(u.name) + " | " + cell(u.file) + " | " + status_name(u.status) + " | " +
          std::to_string(u.rounds.size()) + " | " + cell(u.behaviour) + " | " +
          std::to_string(u.tokens_in) + " | " + std::to_string(u.tokens_out) + " | " +
          dollars(cost_of(in.price, u.tokens_in, u.tokens_out)) + " | " + cell(reason_line(u)) +
          " |\n";
  return md;
}

ordered_json units_json(const ReportInput& in) {
  ordered_json units = ordered_json::array();
  for (const UnitRecord& u : in.units)
    units.push_back({{"unit", u.name},
                     {"file", u.file},
                     {"status", status_name(u.status)},
                     {"reason", u.reason},
                     {"rounds", u.rounds.size()},
                     {"behaviour", u.behaviour},
                     {"tokens_in", u.tokens_in},
                     {"tokens_out", u.tokens_out},
                     {"cost", cost_of(in.price, u.tokens_in, u.tokens_out)}});
  return units;
}

// The whole reasons of the units that failed or differ, and the errors of the broken modules.
std::string details_section(const ReportInput& in) {
  std::string md;
  bool details = false;
  for (const UnitRecord& u : in.units) {
    if (u.status != UnitStatus::failed && u.status != UnitStatus::differs) continue;
    if (!details) md += "\n## Why units failed or differ\n";
    details = true;
    md += "\n### " + cell(u.name) + "\n\n" + fenced(u.reason);
  }
  for (const auto& [module, errors] : in.state.broken_modules)
    md += "\n### Module " + code(module) + "\n\n" + fenced(errors);
  return md;
}

std::string raw_pointers_section(const ReportInput& in) {
  if (in.raw_pointers.empty()) return {};
  std::string md =
      "\n## Pointers left raw\n\nWhere the C's use of a pointer parameter does not decide "
      "its Rust role, it stays a raw pointer:\n\n";
  for (const std::string& line : in.raw_pointers) md += "- " + plain(line) + "\n";
  return md;
}

std::string data_lost_section(const ReportInput& in) {
  if (in.data_lost.empty()) return {};
  std::string md =
      "\n## Data not carried over\n\nThese globals start as zero where their C gives a value "
      "the skeleton could not write:\n\n";
  for (const auto& [global, what] : in.data_lost)
    md += "- " + code(global) + ": " + cell(what) + "\n";
  return md;
}

ordered_json report_json(const ReportInput& in, const RunSummary& total) {
  ordered_json data_lost = ordered_json::array();
  for (const auto& [global, what] : in.data_lost)
    data_lost.push_back({{"global", global}, {"what", what}});
  const Estimate e = in.state.first_estimate.value_or(Estimate{});
  return {
      {"source", in.source},
      {"mode", mode_name(in.mode)},
      {"model", in.model},
      {"stopped", in.stopped},
      {"skeleton",
       {{"status", skeleton_status_name(in.state.skeleton_status)},
        {"broken_modules", in.state.broken_modules},
        {"kept_as_bytes", in.layout_notes}}},
      {"crate",
       {{"checked", !in.stopped}, {"compiles", in.crate_compiles}, {"errors", in.crate_errors}}},
      {"safety", in.safety},
      {"apis", apis_json(in.apis)},
      {"data_lost", data_lost},
      {"raw_pointers", in.raw_pointers},
      {"left_out", in.state.left_out},
      {"units", units_json(in)},
      {"totals",
       {{"units", total.total},
        {"statuses", counts_json(total)},
        {"tokens_in", total.tokens_in},
        {"tokens_out", total.tokens_out},
        {"cost", total.cost}}},
      {"estimate",
       {{"units", e.to_send},
        {"tokens_in", e.tokens_in},
        {"tokens_out", e.tokens_out},
        {"cost", e.cost},
        {"seconds", e.time.count()}}}};
}

}  // namespace

double cost_of(const std::optional<settings::Price>& price, std::uint64_t in, std::uint64_t out) {
  if (!price) return 0;
  return (static_cast<double>(in) * price->input + static_cast<double>(out) * price->output) / 1e6;
}

RunSummary summarize(const ReportInput& input) {
  RunSummary s;
  s.total = static_cast<int>(input.units.size());
  s.tokens_in = input.state.tokens_in;
  s.tokens_out = input.state.tokens_out;
  for (const UnitRecord& u : input.units) {
    ++s.counts[u.status];
    s.tokens_in += u.tokens_in;
    s.tokens_out += u.tokens_out;
  }
  s.cost = cost_of(input.price, s.tokens_in, s.tokens_out);
  s.stopped = input.stopped;
  return s;
}

Status write_report(const std::filesystem::path& out, const ReportInput& in) {
  const RunSummary total = summarize(in);
  const std::string md = summary_section(in, total) + units_table(in) + api_section(in.apis) +
                         details_section(in) + raw_pointers_section(in) + data_lost_section(in);
  if (Status s = platform::replace_beneath(out, "REPORT.md", md); !s) return s;
  return platform::replace_beneath(
      out, "report.json",
      report_json(in, total).dump(1, ' ', false, ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace tarnwick::project
