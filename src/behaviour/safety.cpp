/*
 * Two independent measures of Rust code, each a reading step that fills a plain struct and a
 * wording step that turns the struct into one line of text. The first matches short token patterns
 * in the source; the second tallies lints from clippy's JSON messages, one object per line.
 * Nothing is shared between the two, and no state outlives a call.
 */
#include "behaviour/safety.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "translate/rust_tokens.h"

namespace tarnwick::behaviour {
namespace {

std::string count(int n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// One pass over the tokens, deciding at each by looking at most three ahead. Since `is` answers
// false beyond the last token, a pattern cut short by the end of the input just fails to match.
Unsafety count_unsafety(std::string_view rust) {
  const std::vector<translate::Token> t = translate::rust_tokens(rust).tokens;
  const auto is = [&](size_t k, translate::Token::Kind kind, std::string_view text) {
    return k < t.size() && t[k].kind == kind && t[k].text == text;
  };
  using K = translate::Token::Kind;
  Unsafety u;
  for (size_t k = 0; k < t.size(); ++k) {
    if (is(k, K::word, "unsafe")) {
      if (is(k + 1, K::punct, "{")) ++u.unsafe_blocks;
      // `unsafe fn`, `unsafe extern "C" fn`
      if (is(k + 1, K::word, "fn") || (is(k + 1, K::word, "extern") && is(k + 3, K::word, "fn")))
        ++u.unsafe_functions;
    } else if (is(k, K::punct, "*") && (is(k + 1, K::word, "const") || is(k + 1, K::word, "mut"))) {
      // Each pointer level counts by itself: `*mut *const u8` adds 2.
      ++u.raw_pointer_types;
    } else if (is(k, K::word, "static") && is(k + 1, K::word, "mut")) {
      ++u.static_muts;
    } else if (is(k, K::word, "transmute")) {
      ++u.transmutes;
    } else if (is(k, K::word, "todo") && is(k + 1, K::punct, "!")) {
      ++u.todos;
    } else if (is(k, K::word, "unimplemented") && is(k + 1, K::punct, "!")) {
      ++u.unimplementeds;
    }
  }
  return u;
}

std::string unsafety_line(const Unsafety& u) {
  std::string line =
      u.unsafe_blocks + u.unsafe_functions + u.raw_pointer_types + u.static_muts + u.transmutes == 0
          ? "Safety: no unsafe code, raw pointers, static mut or transmute"
          : "Safety: " + count(u.unsafe_blocks, "unsafe block", "unsafe blocks") + ", " +
                count(u.unsafe_functions, "unsafe function", "unsafe functions") + ", " +
                count(u.raw_pointer_types, "raw pointer type", "raw pointer types") + ", " +
                count(u.static_muts, "static mut", "static muts") + ", " +
                count(u.transmutes, "transmute", "transmutes");
  if (u.todos + u.unimplementeds > 0)
    line += "; still to translate: " + std::to_string(u.todos) + " todo!, " +
            std::to_string(u.unimplementeds) + " unimplemented!";
  return line + ".";
}

ClippyFindings read_clippy(std::string_view json_lines) {
  std::map<std::string, int> by_lint;
  ClippyFindings c;
  while (!json_lines.empty()) {
    const size_t nl = json_lines.find('\n');
    const std::string_view line = json_lines.substr(0, nl);
    json_lines.remove_prefix(nl == std::string_view::npos ? json_lines.size() : nl + 1);
    // A line that is not JSON parses to a discarded value instead of throwing, and the object test
    // below skips it.
    const nlohmann::json j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object() || j.value("reason", "") != "compiler-message") continue;
    const nlohmann::json& m = j.value("message", nlohmann::json::object());
    if (!m.is_object() || m.value("level", "") != "warning") continue;
    const nlohmann::json code = m.value("code", nlohmann::json());
    // The closing "N warnings emitted" has no code of its own.
    if (!code.is_object() || !code.contains("code") || !code["code"].is_string()) continue;
    std::string lint = code["code"].get<std::string>();
    // The compiler's own lints have no such prefix and keep their name: `clippy::manual_memcpy`
    // becomes `manual_memcpy`, `unused_variables` stays.
    if (lint.starts_with("clippy::")) lint.erase(0, 8);
    ++c.warnings;
    ++by_lint[lint];
  }
  std::vector<std::pair<std::string, int>> all(by_lint.begin(), by_lint.end());
  // The map yields lints by name and the stable sort keeps that order among equals: a 2, b 5, c 2
  // becomes b, a, c.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // `warnings` still counts the lints dropped here, so the numbers listed may add up to less than
  // the total.
  if (all.size() > 3) all.resize(3);
  c.most_frequent = std::move(all);
  return c;
}

std::string clippy_line(const ClippyFindings& c) {
  if (c.warnings == 0) return "clippy: no warnings.";
  std::string s = "clippy: " + count(c.warnings, "warning", "warnings") + " \u2014 ";
  for (size_t i = 0; i < c.most_frequent.size(); ++i)
    s += (i ? ", " : "") + c.most_frequent[i].first + " (" +
         std::to_string(c.most_frequent[i].second) + ")";
  return s + ".";
}

}  // namespace tarnwick::behaviour
