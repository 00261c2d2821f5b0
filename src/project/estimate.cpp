/*
 * Works out what a run would send, cost and take before anything is sent. Token counts come from
 * text lengths: a request is measured as it would be built, and an answer is guessed from the size
 * of the C. estimate_run adds these up over the units marked to be sent, then derives the cost
 * from both totals and the time from the answers alone.
 */
#include "project/estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "project/report.h"
#include "project/run_context.h"
#include "project/unit_work.h"
#include "translate/prompts.h"

namespace tarnwick::project {

// Rounds up, so that even a very short text counts as a token, while an empty one counts as none.
std::uint64_t tokens_of(std::string_view text) {
  return static_cast<std::uint64_t>(std::ceil(static_cast<double>(text.size()) / CHARS_PER_TOKEN));
}

std::uint64_t answer_tokens(std::size_t c_chars, std::size_t signature_chars) {
  // Only the C is scaled to its expected length in Rust. The signatures are Rust already and count
  // as they are.
  const double chars = static_cast<double>(c_chars) * RUST_CHARS_PER_C_CHAR +
                       static_cast<double>(signature_chars + ANSWER_FENCE_CHARS);
  return static_cast<std::uint64_t>(std::ceil(chars / CHARS_PER_TOKEN));
}

std::uint64_t unit_answer_tokens(const RunPlan& plan, std::size_t u) {
  const Prepared& p = plan.prepared[u];
  if (plan.unit_language[u] != "c") return answer_tokens(p.text.size(), 0);
  std::size_t signatures = 0;
  // An id without a signature in the skeleton, such as a global's, adds nothing.
  for (const std::string& id : plan.units[u].ids)
    if (auto it = plan.skeleton.functions.find(id); it != plan.skeleton.functions.end())
      signatures += it->second.signature.size();
  return answer_tokens(p.record.c.size(), signatures);
}

std::vector<UnitEstimate> Estimate::largest(std::size_t n) const {
  std::vector<UnitEstimate> by_size = sent;
  // The stable sort leaves units of equal size in the order they are sent.
  std::stable_sort(
      by_size.begin(), by_size.end(),
      [](const UnitEstimate& a, const UnitEstimate& b) { return a.c_chars > b.c_chars; });
  if (by_size.size() > n) by_size.resize(n);
  return by_size;
}

std::optional<settings::Price> run_price(Mode mode, const std::string& model,
                                         const std::map<std::string, settings::Price>& prices) {
  // A local run has a known price of zero. An unlisted model has no price at all, which
  // estimate_run reports as not priced.
  if (mode == Mode::local) return settings::Price{0, 0};
  if (auto it = prices.find(model); it != prices.end()) return it->second;
  return std::nullopt;
}

Estimate estimate_run(const RunPlan& plan, const std::vector<bool>& send,
                      const std::optional<settings::Price>& price) {
  Estimate e;
  e.files = static_cast<int>(plan.sources.files.size());
  e.functions = static_cast<int>(plan.inventory.functions.size());
  e.units = static_cast<int>(plan.units.size());
  // A callee's Rust in a request is its answer, whether it is sent in this run or was
  // translated before.
  std::vector<std::uint64_t> answer(plan.units.size());
  // Filled for every unit first, because a unit that is sent may call one that is not, and its
  // callee's answer still counts in its input.
  for (std::size_t u = 0; u < plan.units.size(); ++u) answer[u] = unit_answer_tokens(plan, u);
  for (std::size_t u = 0; u < plan.units.size(); ++u) {
    if (!send[u]) continue;
    const Unit& unit = plan.units[u];
    const Prepared& p = plan.prepared[u];
    UnitEstimate ue{unit.name, unit.file, static_cast<int>(unit.ids.size()), 0, 0, answer[u]};
    if (plan.unit_language[u] == "c") {
      const translate::ModelRequest request =
          first_request(plan, unit_ask(plan, static_cast<int>(u), ""));
      ue.c_chars = p.record.c.size();
      ue.tokens_in = tokens_of(request.system) + tokens_of(request.user);
      for (int c : unit.callees) ue.tokens_in += answer[c];
    } else {
      ue.c_chars = p.text.size();
      ue.tokens_in =
          tokens_of(translate::translation_prompt(plan.unit_language[u])) + tokens_of(p.text);
    }
    e.tokens_in += ue.tokens_in;
    e.tokens_out += ue.tokens_out;
    e.sent.push_back(std::move(ue));
  }
  e.to_send = static_cast<int>(e.sent.size());
  e.priced = price.has_value();
  e.cost = cost_of(price, e.tokens_in, e.tokens_out);
  // The whole output is taken at one rate, as if the answers came one after another. Input tokens
  // add no time.
  const double rate = plan.mode == Mode::local ? LOCAL_TOKENS_PER_SECOND : HOSTED_TOKENS_PER_SECOND;
  e.time = std::chrono::seconds(
      static_cast<long long>(std::ceil(static_cast<double>(e.tokens_out) / rate)));
  return e;
}

std::string dollars(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "$%.4f", d);
  return buf;
}

std::string duration_words(std::chrono::seconds time) {
  // Rounds up to whole minutes: 61 seconds give 2, and 3541 seconds give 60, written as "about 1 h
  // 0 min".
  const long long minutes = (time.count() + 59) / 60;
  if (time.count() < 60) return "under a minute";
  if (minutes < 60) return "about " + std::to_string(minutes) + " min";
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace tarnwick::project
