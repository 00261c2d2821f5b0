#include "behaviour/grouping.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "translate/rust_names.h"

namespace tarnwick::behaviour {
namespace {

// What a function of a context API does, by how the last word of its name begins (`final`,
// `finalize`; `append` is a step, though it holds `end`).
enum class Role { setup, step, finish };

Role role_of(const std::string& name) {
  std::string lower;
  for (const unsigned char c : name) lower += static_cast<char>(std::tolower(c));
  const size_t cut = lower.find_last_of('_');
  const std::string last = cut == std::string::npos ? lower : lower.substr(cut + 1);
  for (const char* w : {"init", "reset", "begin", "start", "setup", "new", "create", "clear"})
    if (last.starts_with(w) || (cut == std::string::npos && lower.ends_with(w))) return Role::setup;
  for (const char* w : {"final", "finish", "digest", "end", "done", "result", "value", "get", "sum",
                        "close", "out"})
    if (last.starts_with(w) || (cut == std::string::npos && lower.ends_with(w)))
      return Role::finish;
  return Role::step;
}

// Whether the roles of a sequence's functions are sure: they share the part of their names
// before the last word ("sha256_").
bool shares_prefix(const CFunction& seq) {
  const std::string& first = seq.sequence[0].name;
  const std::string prefix = first.substr(0, first.find_last_of('_') + 1);
  if (prefix.empty()) return false;
  for (const CFunction& m : seq.sequence)
    if (!m.name.starts_with(prefix)) return false;
  return true;
}

// A sequence's name, "init → update* → final", and how it is called.
void name_sequence(CFunction& seq) {
  seq.name = seq.sequence[0].name;
  for (size_t j = 1; j < seq.sequence.size(); ++j)
    seq.name +=
        " \u2192 " + seq.sequence[j].name + (j >= seq.steps_from && j < seq.finals_from ? "*" : "");
  seq.call = seq.sequence[0].call;
  seq.returns = false;
}

// Leaves in `checked` those not `taken`, then the `sequences` made of the others.
void replace_taken(std::vector<Checked>& checked, const std::vector<bool>& taken,
                   std::vector<CFunction>& sequences) {
  std::vector<Checked> kept;
  for (size_t i = 0; i < checked.size(); ++i)
    if (!taken[i]) kept.push_back(std::move(checked[i]));
  for (CFunction& seq : sequences) {
    kept.emplace_back();
    kept.back().function = std::move(seq);
  }
  checked = std::move(kept);
}

// The struct `f`'s first parameter points to, as a handle may: its name, or empty.
std::string first_struct(const CFunction& f) {
  if (f.params.empty()) return {};
  const CType& t = f.params[0].type;
  const bool pointer = t.kind == CType::Kind::handle ||
                       (t.kind == CType::Kind::record && t.access != CType::Access::value);
  return pointer ? t.tag : std::string();
}

// What group_handles has decided so far: which functions it took, and the lines of those it
// refused.
struct Grouping {
  std::vector<Checked>& checked;
  std::vector<bool> taken;
  std::vector<FunctionReport> refused;

  void refuse(size_t i, const std::string& why) {
    refused.push_back(not_checked(checked[i].function.name, why));
    taken[i] = true;
  }
};

// The name of `f`'s `made` parameter.
std::string made_param(const CFunction& f) {
  for (const CParam& p : f.params)
    if (p.type.kind == CType::Kind::made) return p.name;
  return {};
}

// Who makes each struct's handle, in the file's order: the first maker of plain values, which
// returns the handle or hands it back through a `made` parameter; the others are refused.
std::map<std::string, size_t> handle_makers(Grouping& g) {
  std::map<std::string, size_t> maker;
  for (size_t i = 0; i < g.checked.size(); ++i) {
    const CFunction& f = g.checked[i].function;
    const CType* made = made_handle(f);
    const bool through = std::any_of(f.params.begin(), f.params.end(), [](const CParam& p) {
      return p.type.kind == CType::Kind::made;
    });
    if (!made && through) {
      g.refuse(i, "it makes more than one handle; the check makes one at a time");
      continue;
    }
    if (!made) continue;
    if (f.returns && !is_scalar(f.result) && f.result.kind != CType::Kind::handle) {
      g.refuse(i, "it returns a `" + f.result.c + "` as well as making a handle through `" +
                      made_param(f) + "`; the check compares a plain result beside it");
      continue;
    }
    for (const CParam& p : f.params)
      if (p.type.kind == CType::Kind::handle ||
          (writes_back(p.type) && p.type.element.get() != made)) {
        g.refuse(i, "it takes a handle or writes through `" + p.name +
                        "` as well as making a handle; the check makes a handle from plain values");
        break;
      }
    if (g.taken[i]) continue;
    if (const auto [at, first] = maker.emplace(made->tag, i); !first)
      g.refuse(i, "`" + g.checked[at->second].function.name +
                      "` makes the same handle, and the check makes it with that one");
  }
  return maker;
}

// The sequence of the handle `tag` made by `made_by`: its users (of it, or of the state inside
// it) and its free, which it takes. Nothing when no function uses the handle.
std::optional<CFunction> handle_sequence(Grouping& g, const std::string& tag, size_t made_by) {
  std::vector<size_t> steps, finals, frees;
  for (size_t i = 0; i < g.checked.size(); ++i) {
    const CFunction& f = g.checked[i].function;
    const bool inside = takes_state_inside(f, tag);
    if (g.taken[i] || i == made_by || (first_struct(f) != tag && !inside)) continue;
    bool second = false;
    for (size_t k = 1; k < f.params.size(); ++k)
      second |= f.params[k].type.kind == CType::Kind::handle;
    if (second || made_handle(f)) {
      g.refuse(i,
               "it takes or makes a second handle; the check calls functions on one handle "
               "at a time");
    } else if (frees_handle(f) && !inside) {
      if (frees.empty())
        frees.push_back(i);
      else
        g.refuse(i, "`" + g.checked[frees[0]].function.name +
                        "` frees the same handle, and the check frees it with that one");
    } else {
      (role_of(f.name) == Role::finish ? finals : steps).push_back(i);
    }
  }
  if (steps.empty() && finals.empty()) return std::nullopt;  // a maker alone: refused later
  CFunction seq;
  seq.handle = true;
  seq.frees = !frees.empty();
  const CType handle = *made_handle(g.checked[made_by].function);
  std::vector<size_t> make = {made_by};
  for (const std::vector<size_t>* part : {&make, &steps, &finals, &frees}) {
    for (size_t i : *part) {
      CFunction m = g.checked[i].function;
      // A plain struct taken by pointer is the handle here: its fields are not compared. The
      // state inside the handle keeps its own type.
      if (i != made_by && !takes_state_inside(m, tag)) {
        const CType::Access access = m.params[0].type.access;
        m.params[0].type = handle;
        m.params[0].type.access = access;
      }
      seq.sequence.push_back(std::move(m));
      seq.sequence_rust.push_back(g.checked[i].rust_name);
      g.taken[i] = true;
    }
  }
  seq.steps_from = 1;
  seq.finals_from = 1 + steps.size();
  seq.guessed = !shares_prefix(seq);
  name_sequence(seq);
  return seq;
}

// What is left with a handle has nothing to make it, or nothing to use it; and a function the
// Rust lacks is refused here too.
void refuse_leftovers(Grouping& g) {
  for (size_t i = 0; i < g.checked.size(); ++i) {
    if (g.taken[i]) continue;
    const CFunction& f = g.checked[i].function;
    if (const CType* made = made_handle(f)) {
      g.refuse(
          i, (made == &f.result ? "it returns a `" + f.result.c + "`"
                                : "it makes a `" + made->c + "` through `" + made_param(f) + "`") +
                 ", a handle the check compares only through "
                 "the functions checked with it that take it, and none does");
      continue;
    }
    for (const CParam& p : f.params)
      if (p.type.kind == CType::Kind::handle && !p.type.inside.empty()) {
        // Internal state: what reaches it is the public handle's functions.
        g.refuse(i, "`" + p.name + "` is a `" + p.type.c + "`, the state inside `" + p.type.inside +
                        "` (its field `" + p.type.inside_field +
                        "`), which the check reaches only through the functions that take that "
                        "handle");
        break;
      } else if (p.type.kind == CType::Kind::handle) {
        g.refuse(i, "`" + p.name + "` is a `" + p.type.c +
                        "`, a handle that none of the functions checked with it makes");
        break;
      }
    if (!g.taken[i] && g.checked[i].rust_name.empty()) {
      const std::string snake = translate::snake_case(f.name);
      g.refuse(i, "the Rust has no function `" + f.name + "`" +
                      (snake != f.name ? " or `" + snake + "`" : "") + " at its top level");
    }
  }
}

}  // namespace

bool takes_state_inside(const CFunction& f, const std::string& tag) {
  return !f.params.empty() && f.params[0].type.kind == CType::Kind::handle &&
         f.params[0].type.inside == tag && !f.params[0].type.inside_rust.empty();
}

bool frees_handle(const CFunction& f) {
  if ((f.returns && !is_scalar(f.result)) || f.params.size() != 1) return false;
  const CType& t = f.params[0].type;
  if (t.kind != CType::Kind::handle &&
      !(t.kind == CType::Kind::record && t.access == CType::Access::write))
    return false;
  std::string lower;
  for (const unsigned char c : f.name) lower += static_cast<char>(std::tolower(c));
  const size_t cut = lower.find_last_of('_');
  const std::string last = cut == std::string::npos ? lower : lower.substr(cut + 1);
  const std::string first = cut == std::string::npos ? lower : lower.substr(0, lower.find('_'));
  for (const char* w : {"free", "destroy", "delete", "del", "release", "dispose", "drop", "deinit",
                        "fini", "close"})
    if (last == w || first == w || (cut == std::string::npos && lower.ends_with(w))) return true;
  return false;
}

void group_sequences(std::vector<Checked>& checked) {
  std::map<std::string, std::vector<size_t>> by_context;
  for (size_t i = 0; i < checked.size(); ++i) {
    const CFunction& f = checked[i].function;
    if (!f.params.empty() && f.params[0].type.kind == CType::Kind::record &&
        f.params[0].type.access == CType::Access::write)
      by_context[f.params[0].type.c].push_back(i);
  }
  std::vector<bool> taken(checked.size(), false);
  std::vector<CFunction> sequences;
  for (const auto& [context, members] : by_context) {
    if (members.size() < 2) continue;
    std::vector<size_t> setup, step, finish;
    for (size_t i : members) {
      const Role r = role_of(checked[i].function.name);
      (r == Role::setup && setup.empty() ? setup : r == Role::finish ? finish : step).push_back(i);
    }
    if (setup.empty()) continue;
    CFunction seq;
    for (const std::vector<size_t>* part : {&setup, &step, &finish})
      for (size_t i : *part) {
        seq.sequence.push_back(checked[i].function);
        seq.sequence_rust.push_back(checked[i].rust_name);
        taken[i] = true;
      }
    seq.steps_from = setup.size();
    seq.finals_from = setup.size() + step.size();
    // The roles are read from the names: a sure reading has a setup, steps and a finish that
    // share the part of their names before the last word.
    seq.guessed = finish.empty() || step.empty() || !shares_prefix(seq);
    name_sequence(seq);
    sequences.push_back(std::move(seq));
  }
  replace_taken(checked, taken, sequences);
}

std::vector<FunctionReport> group_handles(std::vector<Checked>& checked) {
  Grouping g{checked, std::vector<bool>(checked.size(), false), {}};
  std::vector<CFunction> sequences;
  for (const auto& [tag, made_by] : handle_makers(g))
    if (std::optional<CFunction> seq = handle_sequence(g, tag, made_by))
      sequences.push_back(std::move(*seq));
  refuse_leftovers(g);
  replace_taken(checked, g.taken, sequences);
  return std::move(g.refused);
}

}  // namespace tarnwick::behaviour
