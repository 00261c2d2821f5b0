#include "project/unit_request.h"

#include <algorithm>

#include "base/text.h"
#include "project/run.h"
#include "translate/prompts.h"

namespace tarnwick::project {

std::string c_of(const RunPlan& plan, const std::vector<std::string>& ids) {
  std::string c;
  for (const std::string& id : ids)
    for (const Function& f : plan.inventory.functions)
      if (f.id == id) c += f.c_text + "\n";
  return c;
}

std::string signatures_of(const RunPlan& plan, const std::vector<std::string>& ids) {
  std::string s;
  for (const std::string& id : ids)
    if (auto it = plan.skeleton.functions.find(id); it != plan.skeleton.functions.end())
      s += it->second.signature + ";\n";
  return s;
}

int answer_limit(std::string_view c, std::size_t request_tokens,
                 const settings::ModelLimits& limits) {
  const long long wanted =
      2 * static_cast<long long>(translate::estimated_tokens(c)) + ANSWER_MARGIN;
  const long long room =
      static_cast<long long>(limits.context_tokens) - static_cast<long long>(request_tokens);
  return static_cast<int>(std::min<long long>(
      limits.answer_tokens, std::max<long long>(ANSWER_MARGIN, std::min(wanted, room))));
}

std::string fit_context(const std::string& context, const std::map<std::string, int>& uses,
                        std::size_t budget) {
  if (context.size() <= budget) return context;
  std::vector<std::string> blocks;
  for (size_t at = 0; at < context.size();) {
    const size_t end = std::min(context.find("\n\n", at), context.size());
    blocks.push_back(context.substr(at, end - at));
    at = end + 2;
  }
  struct Shortening {
    int uses;
    size_t saved;
    size_t block;
    std::string name, text;
  };
  std::vector<Shortening> candidates;
  for (size_t b = 0; b < blocks.size(); ++b) {
    const std::string& block = blocks[b];
    const size_t c_line = block.find("// C: ");
    const size_t open = block.find(" {\n", c_line);
    size_t decl = block.rfind("\npub struct ", open);
    if (decl == std::string::npos || decl < c_line) decl = block.rfind("\npub union ", open);
    if (c_line == std::string::npos || open == std::string::npos || decl == std::string::npos ||
        decl < c_line || !block.ends_with("}"))
      continue;
    const size_t c_end = block.find('\n', c_line);
    const std::string origin = block.substr(c_line, c_end - c_line);
    const std::string declared = block.substr(decl + 1, open - decl - 1);  // "pub struct Name"
    const std::string text = block.substr(0, c_end + 1) + declared + " { /* fields left out */ }";
    if (text.size() >= block.size()) continue;
    const auto used = uses.find(origin.substr(origin.rfind(' ') + 1));
    candidates.push_back({used == uses.end() ? 0 : used->second, block.size() - text.size(), b,
                          declared.substr(declared.rfind(' ') + 1), text});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Shortening& a, const Shortening& b) {
    return a.uses != b.uses ? a.uses < b.uses : a.saved > b.saved;
  });
  size_t size = context.size();
  std::vector<std::string> shortened;
  for (Shortening& s : candidates) {
    if (size <= budget) break;
    size -= s.saved;
    blocks[s.block] = std::move(s.text);
    shortened.push_back(s.name);
  }
  std::sort(shortened.begin(), shortened.end());
  std::string out =
      "// Shortened to their declarations to fit the model's context (their fields are "
      "in the crate):";
  for (const std::string& name : shortened) out += " " + name;
  out += "\n";
  for (size_t b = 0; b < blocks.size(); ++b)
    out += blocks[b] + (b + 1 < blocks.size() ? "\n\n" : "");
  return out;
}

std::size_t context_budget(const RunPlan& plan, const std::vector<std::string>& ids,
                           std::size_t others) {
  const std::string c = c_of(plan, ids);
  const long long tokens =
      static_cast<long long>(plan.limits.context_tokens) - answer_limit(c, 0, plan.limits) -
      static_cast<long long>(translate::estimated_tokens(translate::PROJECT_PROMPT));
  const long long chars = tokens * static_cast<long long>(translate::BYTES_PER_TOKEN) -
                          static_cast<long long>(c.size() + others);
  return static_cast<std::size_t>(std::max(0LL, chars));
}

std::map<std::string, int> type_uses(const RunPlan& plan, const std::vector<std::string>& ids) {
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::map<std::string, int> uses;
  for (const Function& f : plan.inventory.functions)
    if (wanted.contains(f.id))
      for (const std::string& t : f.types_used) ++uses[t];
  return uses;
}

Result<translate::ModelReply> ask_unit(const RunPlan& plan, const UnitAsk& unit,
                                       const std::string& system, const std::string& user) {
  const auto asked = [&](const std::vector<std::string>& ids, const std::string& text) {
    const std::size_t request =
        translate::estimated_tokens(system) + translate::estimated_tokens(text);
    return ask(plan, system, text, answer_limit(c_of(plan, ids), request, plan.limits));
  };
  Result<translate::ModelReply> reply = asked(unit.ids, user);
  if (!reply || !reply.value().cut) return reply;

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
  translate::ModelReply& all = reply.value();
  std::map<std::string, std::string> whole =  // by Rust name, across the answers
      split_items(translate::extract_rust(all.text), names(unit.ids));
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
    if (!next) return next;
    all.tokens_in += next.value().tokens_in;
    all.tokens_out += next.value().tokens_out;
    for (auto& [name, item] : split_items(translate::extract_rust(next.value().text), names(rest)))
      whole.emplace(name, std::move(item));
    // An answer that was not cut has all it will give: the check says what it lacks.
    if (!next.value().cut) break;
  }
  if (whole.empty()) return reply;
  all.text = "```rust\n";
  for (const std::string& id : unit.ids)
    if (name_of.contains(id) && whole.contains(name_of[id]))
      all.text += whole[name_of[id]] + "\n\n";
  all.text += "```";
  all.cut = !missing(whole).empty();
  return reply;
}

}  // namespace tarnwick::project
