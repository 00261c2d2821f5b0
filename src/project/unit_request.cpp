/*
 * Builds the C and signature text of a unit's requests, sizes their token limits, and completes an
 * answer that came back cut. c_of and signatures_of turn ids into text, from whose size
 * answer_limit and context_budget reckon what fits the model's window. ask_unit sends the first
 * request and, after a cut, asks again for the functions still missing. It gathers whole functions
 * by Rust name and writes them back into the first reply.
 */
#include "project/unit_request.h"

#include <algorithm>

#include "base/text.h"
#include "project/estimate.h"
#include "project/macro_units.h"
#include "project/macros.h"
#include "project/run.h"
#include "translate/prompts.h"

namespace tarnwick::project {

// One pass for each kind, so the text runs functions, globals, macros whatever the order of `ids`:
// a global listed before a function still comes after it. Ids that match nothing add nothing.
std::string c_of(const RunPlan& plan, const std::vector<std::string>& ids) {
  std::string c;
  for (const std::string& id : ids)
    if (const Function* f = plan.index.function(plan.inventory, id)) c += f->c_text + "\n";
  for (const std::string& id : ids)
    if (const Global* g = plan.index.global(plan.inventory, id)) c += g->c_text + "\n";
  const MacroIndex macros(plan.inventory, plan.index);
  for (const std::string& id : ids)
    if (const std::optional<size_t> m = macros.with_id(id))
      c += plan.inventory.macros[*m].c_text + "\n";
  return c;
}

// A single pass, so unlike c_of this keeps the order of `ids` across kinds. Only functions get a
// `;` added; the text of globals and macros goes in as it stands.
std::string signatures_of(const RunPlan& plan, const std::vector<std::string>& ids) {
  std::string s;
  for (const std::string& id : ids)
    if (auto it = plan.skeleton.functions.find(id); it != plan.skeleton.functions.end())
      s += it->second.signature + ";\n";
    else if (const RustItem* g = plan.index.global_item(plan.skeleton, id))
      s += g->text;
    else if (const RustItem* m = macro_item(plan.skeleton, id))
      s += m->text;
  return s;
}

int answer_limit(std::string_view c, std::size_t request_tokens,
                 const settings::ModelLimits& limits) {
  const long long wanted =
      2 * static_cast<long long>(translate::estimated_tokens(c)) + ANSWER_MARGIN;
  // Signed, because a request larger than the context must give a negative room and not wrap
  // round.
  const long long room =
      static_cast<long long>(limits.context_tokens) - static_cast<long long>(request_tokens);
  // For C of 3000 tokens, wanted is 7024. A context of 8000 and a request of 5000 leave room for
  // 3000, so the limit is 3000; a request of 7500 leaves 500, which is raised to 1024. The model's
  // own answer_tokens caps the result last.
  return static_cast<int>(std::min<long long>(
      limits.answer_tokens, std::max<long long>(ANSWER_MARGIN, std::min(wanted, room))));
}

std::size_t context_budget(const RunPlan& plan, const std::vector<std::string>& ids,
                           std::size_t others) {
  const std::string c = c_of(plan, ids);
  // The answer limit is taken with a request of 0 tokens, since the request's size depends on the
  // context being budgeted here.
  const long long tokens =
      static_cast<long long>(plan.limits.context_tokens) - answer_limit(c, 0, plan.limits) -
      static_cast<long long>(translate::estimated_tokens(translate::PROJECT_PROMPT));
  const long long chars = tokens * static_cast<long long>(translate::BYTES_PER_TOKEN) -
                          static_cast<long long>(c.size() + others);
  // A negative rest becomes 0; cast as it is, it would turn into a huge budget.
  return static_cast<std::size_t>(std::max(0LL, chars));
}

Result<translate::ModelReply> ask_unit(const RunPlan& plan, Run& run, const UnitAsk& unit,
                                       const std::string& system, const std::string& user) {
  // Limits follow from the ids asked for, so a follow-up for fewer functions is sized by their C
  // alone.
  const auto asked = [&](const std::vector<std::string>& ids, const std::string& text) {
    const std::size_t request =
        translate::estimated_tokens(system) + translate::estimated_tokens(text);
    const std::string c = c_of(plan, ids);
    return ask_within_budget(plan, run, system, text, answer_limit(c, request, plan.limits),
                             answer_tokens(c.size(), signatures_of(plan, ids).size()));
  };
  Result<translate::ModelReply> reply = asked(unit.ids, user);
  if (!reply || !reply.value().cut) return reply;

  // Globals and macros get no entry, so they never count as missing below.
  std::map<std::string, std::string> name_of;  // function id -> Rust name
  for (const std::string& id : unit.ids)
    if (auto it = plan.skeleton.functions.find(id); it != plan.skeleton.functions.end())
      name_of[id] = it->second.rust_name;
  const auto names = [&](const std::vector<std::string>& ids) {
    std::set<std::string> n;
    for (const std::string& id : ids)
      if (name_of.contains(id)) n.insert(name_of[id]);
    return n;
  };
  const auto missing = [&](const std::map<std::string, std::string>& whole) {
    std::vector<std::string> ids;
    for (const std::string& id : unit.ids)
      if (name_of.contains(id) && !whole.contains(name_of[id])) ids.push_back(id);
    return ids;
  };
  // A reference into `reply`: what is changed through it is what the function returns.
  translate::ModelReply& all = reply.value();
  std::map<std::string, std::string> whole =  // by Rust name, across the answers
      split_items(translate::extract_rust(all.text), names(unit.ids)).functions;
  // With no whole function in the first answer there is nothing to build on, so no follow-up is
  // sent and the cut reply goes back unchanged.
  for (int more = 0; more < COMPLETION_TRIES && !whole.empty(); ++more) {
    const std::vector<std::string> rest = missing(whole);
    if (rest.empty()) break;
    std::string written;
    for (const auto& [name, item] : whole) written += (written.empty() ? "`" : ", `") + name + "`";
    const std::string text =
        translate::project_message(trim(c_of(plan, rest)), trim(unit.context), trim(unit.callees),
                                   trim(signatures_of(plan, rest))) +
        "\n\nAn earlier answer, cut at its length limit, holds " + written +
        " whole already: return only the functions above.";
    Result<translate::ModelReply> next = asked(rest, text);
    // A failed follow-up fails the whole call, even with functions already gathered.
    if (!next) return next;
    all.tokens_in += next.value().tokens_in;
    all.tokens_out += next.value().tokens_out;
    for (auto& [name, item] :
         split_items(translate::extract_rust(next.value().text), names(rest)).functions)
      whole.emplace(name, std::move(item));
    // An answer that was not cut has all it will give: the check says what it lacks.
    if (!next.value().cut) break;
  }
  if (whole.empty()) return reply;
  all.text = "```rust\n";
  // Goes by the unit's ids because `whole` is sorted by Rust name.
  for (const std::string& id : unit.ids)
    if (name_of.contains(id) && whole.contains(name_of[id]))
      all.text += whole[name_of[id]] + "\n\n";
  all.text += "```";
  // Reckoned anew from what is missing: two of three functions leave it cut, even if the last
  // answer was not.
  all.cut = !missing(whole).empty();
  return reply;
}

}  // namespace tarnwick::project
