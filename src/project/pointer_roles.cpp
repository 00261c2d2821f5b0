#include "project/pointer_roles.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace tarnwick::project {
namespace {

// What handing parameter `param` on adds to its own use (`to`); a `void *` (`untyped`) is
// converted as the callee converts it too (a pointer to a type is the callee's to convert).
void add(c::PointerUse& to, int param, const c::PointerUse& from, const c::PassedOn& call,
         bool untyped) {
  to.written |= from.written;
  to.many |= from.many;
  to.freed |= from.freed;
  if (untyped) {
    to.bytes |= from.bytes;
    to.casts_differ |= from.casts_differ;
    if (to.cast.empty() && !from.cast.empty()) {
      to.cast = from.cast;
      to.cast_type = from.cast_type;
    } else if (!from.cast.empty() && from.cast != to.cast) {
      to.casts_differ = true;
    }
  }
  // Kept by the callee in memory the caller passes: the caller's own (`&state`) is gone when
  // the caller returns, so it keeps nothing; a parameter's keeps it as the callee's does.
  const int in = from.stored_in >= 0 && static_cast<size_t>(from.stored_in) < call.args.size()
                     ? call.args[static_cast<size_t>(from.stored_in)]
                     : -1;
  if (to.stored.empty() && !from.stored.empty() && in != c::OWN_MEMORY) {
    to.stored = from.stored + " (by `" + call.callee + "`)";
    to.stored_in = in;
  }
  // Given back through an argument: on to the caller's caller when it is an out-parameter of
  // the caller's too, the parameter's own new value when it is its address (`&ptr`), else kept
  // where that argument points (`&s->tok`, `&next`).
  for (const int k : from.given_back) {
    const size_t at = static_cast<size_t>(k);
    const auto of = [at](const std::vector<int>& v) { return at < v.size() ? v[at] : -1; };
    const int where = of(call.args);
    if (of(call.out_params) >= 0)
      c::give_back(to, of(call.out_params));
    else if (of(call.addresses) != param && to.stored.empty() && where != c::OWN_MEMORY) {
      to.stored = "what argument " + std::to_string(k + 1) + " of `" + call.callee + "` points to";
      to.stored_in = where;
    }
  }
  if (to.unknown.empty() && !from.unknown.empty()) to.unknown = from.unknown;
}

bool is_void_pointer(const c::Type& t) {
  return t.kind == c::Type::Kind::pointer && t.pointee().kind == c::Type::Kind::builtin &&
         t.pointee().name == "void";
}

std::string param_name(const Function& f, int i) {
  const std::string& name = f.params.at(static_cast<size_t>(i)).name;
  return "`" + (name.empty() ? "arg" + std::to_string(i + 1) : name) + "`";
}

}  // namespace

c::Type function_type(const Function& f) {
  c::Type fn;
  fn.kind = c::Type::Kind::function;
  fn.variadic = f.variadic;
  fn.inner.push_back(f.result);
  for (const Function::Param& p : f.params) fn.inner.push_back(p.type);
  return fn;
}

namespace {

// Each call through a function pointer of a type whose values the project names, only its
// own functions, as a call of each of those.
void through_pointers(const Inventory& inventory,
                      const std::map<std::string, const Function*>& by_id, const TypeKey& type_key,
                      ProjectUses& out) {
  std::map<std::string, std::vector<std::string>> of_type;  // ids; "" for one outside
  for (const auto& [id, type] : inventory.callback_types) {
    const auto f = by_id.find(id);
    const std::string key = f == by_id.end()
                                ? type_key(type, {})
                                : type_key(function_type(*f->second), f->second->origin.file);
    if (!key.empty()) of_type[key].push_back(f == by_id.end() ? "" : id);
  }
  if (of_type.empty()) return;
  for (const Function& f : inventory.functions)
    for (c::PointerUse& u : out.params[f.id]) {
      if (std::none_of(u.passed_on.begin(), u.passed_on.end(),
                       [](const c::PassedOn& call) { return call.callee.empty(); }))
        continue;
      std::vector<c::PassedOn> calls;
      for (c::PassedOn& call : u.passed_on) {
        const auto targets = call.callee.empty()
                                 ? of_type.find(type_key(call.function, f.origin.file))
                                 : of_type.end();
        if (targets == of_type.end() ||
            std::count(targets->second.begin(), targets->second.end(), "")) {
          calls.push_back(std::move(call));
          continue;
        }
        call.function = {};  // known now
        for (const std::string& id : targets->second) {
          calls.push_back(call);
          calls.back().callee = id;
        }
      }
      u.passed_on = std::move(calls);
    }
}

}  // namespace

ProjectUses project_uses(const Inventory& inventory, const TypeKey& type_key) {
  ProjectUses out;
  std::map<std::string, const Function*> by_id;
  for (const Function& f : inventory.functions) {
    by_id[f.id] = &f;
    std::vector<c::PointerUse>& uses = out.params[f.id];
    for (const Function::Param& p : f.params) uses.push_back(p.use);
    out.raw_because[f.id].assign(f.params.size(), "");
  }
  through_pointers(inventory, by_id, type_key, out);
  // Calls outside the project first, once; then the project's own, until nothing changes (a
  // use only grows, so this ends).
  for (const Function& f : inventory.functions)
    for (c::PointerUse& u : out.params[f.id])
      for (const c::PassedOn& call : u.passed_on) {
        if (by_id.count(call.callee)) continue;
        if (call.callee.empty()) {  // a function pointer whose functions are not known
          u.written |= !call.to_const;
          if (u.unknown.empty()) u.unknown = "a function pointer";
        } else if (const c::LibraryUse* lib = c::library_use(call.callee, call.arg)) {
          u.written |= lib->written;
          u.many |= lib->many;
          u.freed |= lib->frees;
        } else {
          // Read or written, one element or more: not known, whatever its constness says.
          u.written |= !call.to_const;
          if (u.unknown.empty()) u.unknown = "`" + call.callee + "`";
        }
      }
  for (bool changed = true; changed;) {
    changed = false;
    for (const Function& f : inventory.functions)
      for (size_t i = 0; i < f.params.size(); ++i) {
        c::PointerUse& u = out.params[f.id][i];
        const bool untyped = is_void_pointer(f.params[i].type);
        for (const c::PassedOn& call : u.passed_on) {
          const auto callee = out.params.find(call.callee);
          if (callee == out.params.end() || call.arg >= static_cast<int>(callee->second.size()))
            continue;
          // What `add` may change; the text fields only ever go from empty to set.
          const auto state = [&] {
            return std::tuple{
                u.written, u.many,         u.freed,        u.stored.empty(), u.unknown.empty(),
                u.bytes,   u.cast.empty(), u.casts_differ, u.returned,       u.given_back.size()};
          };
          const auto before = state();
          add(u, static_cast<int>(i), callee->second[static_cast<size_t>(call.arg)], call, untyped);
          changed |= before != state();
        }
      }
  }
  const auto overlap = [&](const std::string& id, int a, int b, const std::string& how) {
    const auto f = by_id.find(id);
    if (f == by_id.end()) return;
    std::vector<c::PointerUse>& uses = out.params[id];
    const int n = static_cast<int>(uses.size());
    if (a >= n || b >= n || !uses[a].pointer || !uses[b].pointer) return;
    if (!uses[a].written && !uses[b].written) return;  // two shared borrows may overlap
    std::vector<std::string>& why = out.raw_because[id];
    for (auto [p, q] : {std::pair{a, b}, std::pair{b, a}})
      if (why[p].empty()) why[p] = "may be the same memory as " + param_name(*f->second, q) + how;
  };
  for (const c::SameArgument& s : inventory.same_arguments)
    overlap(s.callee, s.first, s.second, " (a call passes both the same)");
  for (const Function& f : inventory.functions)
    for (size_t i = 0; i < f.params.size(); ++i)
      for (int q : f.params[i].use.compared_with)
        overlap(f.id, static_cast<int>(i), q, " (the body compares them)");
  return out;
}

PointerRole pointer_role(const c::PointerUse& use, Pointee pointee, bool pointee_const,
                         const std::string& because) {
  PointerRole r;
  const auto raw = [&](std::string why) {
    r.why = std::move(why);
    return r;
  };
  if (!because.empty()) return raw(because);
  if (!use.stored.empty()) return raw("kept in " + use.stored + " beyond the call");
  // Given back as a pointer to data the caller may change, and never read here: the Rust
  // result, a raw pointer, must not come from a shared borrow.
  if (use.returned && !use.written && !pointee_const)
    return raw(use.given_back.empty() ? "returned for the caller to change through the result"
                                      : "given back for the caller to change through it");
  r.mut = use.written && !pointee_const;
  r.optional = use.null_checked;
  const bool many = use.many || use.bound >= 0;
  switch (pointee) {
    case Pointee::untranslated:
      return raw("points to a type outside the project that Rust has no type for");
    case Pointee::outside:
      // Opaque: one element, whatever the calls it goes to do with it.
      if (many || use.freed)
        return raw("points to a type outside the project, " +
                   std::string(many ? "more than one element" : "freed"));
      r.kind = PointerRole::Kind::reference;
      return r;
    case Pointee::void_:
      // Bytes: converted to them (whatever else it is read as), or many and converted to
      // nothing (`memcpy(dst, src, n)`).
      if (!many || use.freed || (!use.bytes && !use.cast.empty()))
        return raw(use.cast.empty()   ? "untyped memory (`void *`)"
                   : use.casts_differ ? "untyped memory (`void *`) used as several types"
                                      : "untyped memory (`void *`) used as `" + use.cast + "`");
      break;
    default:
      break;
  }
  if (!use.cast.empty() && pointee != Pointee::void_) return raw("converted to `" + use.cast + "`");
  if (use.freed) {
    if (many || pointee == Pointee::pointer)
      return raw("freed by the function, with elements it does not count");
    r.kind = PointerRole::Kind::boxed;
    return r;
  }
  if (pointee == Pointee::character && !use.written && use.bound < 0 && !use.bytes) {
    r.kind = PointerRole::Kind::text;
    return r;
  }
  if (many) {
    r.kind = PointerRole::Kind::slice;
    r.length = use.bound;
    return r;
  }
  if (!use.unknown.empty() && pointee != Pointee::record)
    return raw("passed to " + use.unknown + ", which may use more than one element");
  r.kind = PointerRole::Kind::reference;
  return r;
}

std::optional<TypedUse> typed_use(const c::PointerUse& use, const c::Type& pointer) {
  if (!is_void_pointer(pointer) || use.cast.empty() || use.casts_differ || use.bytes ||
      use.cast_type.kind != c::Type::Kind::pointer)
    return std::nullopt;
  TypedUse typed{use, use.cast_type};
  typed.use.cast.clear();
  typed.pointer.inner[0].is_const |= pointer.pointee().is_const;
  return typed;
}

bool unused(const c::PointerUse& u) {
  return u.pointer && !u.written && !u.many && u.bound < 0 && u.extent == 0 && !u.null_checked &&
         !u.freed && !u.returned && u.stored.empty() && u.cast.empty() && !u.bytes &&
         u.unknown.empty() && u.compared_with.empty() && u.passed_on.empty();
}

PointerRole agreed_role(const std::vector<std::pair<std::string, PointerRole>>& roles) {
  PointerRole agreed;
  for (size_t i = 0; i < roles.size(); ++i) {
    const auto& [name, r] = roles[i];
    if (r.kind == PointerRole::Kind::raw) {
      agreed = r;
      if (roles.size() > 1) agreed.why += " (in `" + name + "`, a callback of its type)";
      return agreed;
    }
    if (i == 0) {
      agreed = r;
      continue;
    }
    // A slice one function bounds by a parameter and another does not bound: that parameter
    // is its length, for the type's callers pass the same to both.
    const bool one_length = r.length == agreed.length || (r.kind == PointerRole::Kind::slice &&
                                                          (r.length < 0 || agreed.length < 0));
    // One element is a slice's first: the borrowing function reads it there.
    const auto slice_or_one = [](PointerRole::Kind k) {
      return k == PointerRole::Kind::slice || k == PointerRole::Kind::reference;
    };
    if (slice_or_one(r.kind) && slice_or_one(agreed.kind) && r.kind != agreed.kind) {
      agreed.kind = PointerRole::Kind::slice;  // a reference's length is none
    } else if (r.kind != agreed.kind || !one_length) {
      PointerRole raw;
      raw.why =
          "a callback's parameter that `" + roles[0].first + "` and `" + name + "` use differently";
      return raw;
    }
    agreed.length = std::max(agreed.length, r.length);
    agreed.mut |= r.mut;
    agreed.optional |= r.optional;
  }
  return agreed;
}

std::vector<std::string> raw_pointer_lines(const Skeleton& skeleton, const Inventory& inventory) {
  std::vector<std::string> lines;
  for (const Function& f : inventory.functions) {
    const auto it = skeleton.functions.find(f.id);
    if (it == skeleton.functions.end()) continue;
    for (const std::string& why : it->second.raw_pointers)
      lines.push_back(f.origin.file.generic_string() + ":" + std::to_string(f.origin.line) + " `" +
                      f.name + "`: " + why);
  }
  return lines;
}

std::pair<size_t, size_t> raw_pointer_share(const Skeleton& skeleton, const Inventory& inventory) {
  std::pair<size_t, size_t> share;
  for (const Function& f : inventory.functions) {
    for (const Function::Param& p : f.params) share.second += p.use.pointer;
    if (const auto it = skeleton.functions.find(f.id); it != skeleton.functions.end())
      share.first += it->second.raw_pointers.size();
  }
  return share;
}

}  // namespace tarnwick::project
