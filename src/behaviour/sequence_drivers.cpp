#include "behaviour/driver_steps.h"

#include <algorithm>
#include <utility>

#include "behaviour/grouping.h"

// The call sequences of both drivers: calls on one context struct, or on one handle.
namespace tarnwick::behaviour {
namespace {

// The call function of sequence `number`: its state `var`, made by `init`, then the steps its
// input names, each a step function given the state; `ended`, once true after the first step,
// ends the sequence early. The body is left open for the caller's closing brace.
std::string rust_sequence_call(const CFunction& f, const std::string& number,
                               const std::string& var, const std::string& init,
                               const std::string& ended) {
  std::string body = "fn call_" + number + "(t: &mut Tokens) -> String {\n";
  body += "    let mut " + var + " = " + init + ";\n";
  body += "    let mut out = String::from(\"obs\");\n    let steps = t.uint();\n";
  body += ended.empty() ? "    for _ in 0..steps {\n"
                        : "    for s in 0..steps {\n        if s > 0 && " + ended +
                              " {\n            break;\n        }\n";
  body += "        let going = match t.uint() {\n";
  for (size_t j = 0; j < f.sequence.size(); ++j)
    body += "            " + std::to_string(j) + " => step_" + number + "_" + std::to_string(j) +
            "(t, &mut " + var + ", &mut out),\n";
  body +=
      "            _ => false,\n        };\n        if !going {\n"
      "            return String::from(\"skip\");\n        }\n    }\n    out\n";
  return body;
}

}  // namespace

std::string c_sequence_call(const CFunction& f, const std::string& number) {
  // A context struct the calls share, zeroed then filled from the input; or a handle that
  // the first call makes, the calls ending where it made none.
  std::string body = "    case " + number + ": {\n      int broken = 0;\n";
  std::string first = "&ctx", going = "!broken";
  if (f.handle) {
    body += "      " + made_handle(f.sequence[0])->c + " tarnwick_h = 0;\n";
    first = "tarnwick_h";
    going += " && (s == 0 || tarnwick_h)";
  } else {
    const CType& context = f.sequence[0].params[0].type;
    body += "      " + context.c + " ctx;\n      memset(&ctx, 0, sizeof ctx);\n" +
            c_fill("ctx", context, "      ");
  }
  body +=
      "      tarnwick_ob_len = 0;\n      tarnwick_ob_add(\"\");\n"
      "      size_t steps = (size_t)tarnwick_uint(c);\n"
      "      for (size_t s = 0; s < steps && " +
      going +
      "; s++) {\n"
      "       switch ((int)tarnwick_int(c)) {\n";
  for (size_t j = 0; j < f.sequence.size(); ++j) {
    // The maker makes the handle; a function of the state inside it takes the field holding it.
    const CFunction& m = f.sequence[j];
    std::string context = first;
    if (f.handle && j == 0)
      context.clear();
    else if (f.handle && takes_state_inside(m, made_handle(f.sequence[0])->tag))
      context = "&" + first + "->" + m.params[0].type.inside_field;
    body +=
        "       case " + std::to_string(j) + ":\n" + c_step(m, context, true) + "       break;\n";
  }
  body += "       }\n      }\n";
  return body +
         "      if (broken) dprintf(tarnwick_out, \"%s overflow\\n\", id);\n"
         "      else dprintf(tarnwick_out, \"%s obs%s\\n\", id, tarnwick_ob);\n"
         "      break;\n    }\n";
}

std::string rust_context_sequence(const CFunction& f, const std::string& number) {
  std::string body;
  // A step function per member, then the sequence: a context, the steps as the line says.
  const CType& context = f.sequence[0].params[0].type;
  for (size_t j = 0; j < f.sequence.size(); ++j)
    body += "fn step_" + number + "_" + std::to_string(j) +
            "(t: &mut Tokens, ctx: &mut checkproj::" + context.rust +
            ", out: &mut String) -> bool {\n" +
            rust_step(f.sequence[j], f.sequence_rust[j], "ctx", "return false") +
            "    out.push_str(&o);\n    true\n}\n";
  return body + rust_sequence_call(f, number, "ctx", rust_record(context), "");
}

namespace {

// Rust types and the expressions that make each from the held handle `h`.
using Ways = std::vector<std::pair<std::string, std::string>>;

// A trait `name` that turns whatever the maker returns into the handle as it is `held` (an
// Option of a Box of `s`): the struct, a Box, a raw pointer from Box::into_raw, an Option or
// Result of those.
std::string making_trait(const std::string& name, const std::string& s, const std::string& held) {
  std::string out = "trait " + name + " {\n    fn made(self) -> " + held + ";\n}\n";
  for (const auto& [from, how] :
       Ways{{s, "Some(Box::new(self))"},
            {"Box<" + s + ">", "Some(self)"},
            {"*mut " + s, "(!self.is_null()).then(|| unsafe { Box::from_raw(self) })"},
            {"Option<" + s + ">", "self.map(Box::new)"},
            {held, "self"}})
    out += "impl " + name + " for " + from + " {\n    fn made(self) -> " + held + " {\n        " +
           how + "\n    }\n}\n";
  for (const std::string& from : {s, "Box<" + s + ">"})
    out += "impl<E> " + name + " for Result<" + from + ", E> {\n    fn made(self) -> " + held +
           " {\n        self.ok().made()\n    }\n}\n";
  return out;
}

// A trait `name` that lends the `held` handle as each of `ways` gives it.
std::string lending_trait(const std::string& name, const std::string& held, const Ways& ways) {
  std::string out = "trait " + name + "<'a> {\n    fn lent(h: &'a mut " + held + ") -> Self;\n}\n";
  for (const auto& [to, how] : ways)
    out += "impl<'a> " + name + "<'a> for " + to + " {\n    fn lent(h: &'a mut " + held +
           ") -> Self {\n        " + how + "\n    }\n}\n";
  return out;
}

// The ways of lending the handle `s` itself, and a raw pointer to it made by `raw`: a free that
// takes `*mut S` owns what it is given.
Ways handle_ways(const std::string& s, const std::string& held, const std::string& raw) {
  return {{"&'a mut " + s, "h.as_deref_mut().unwrap()"},
          {"&'a " + s, "h.as_deref().unwrap()"},
          {"Box<" + s + ">", "h.take().unwrap()"},
          {s, "*h.take().unwrap()"},
          {held, "h.take()"},
          {"*const " + s, "h.as_deref().map_or(std::ptr::null(), |r| r as *const _)"},
          {"*mut " + s, raw}};
}

// The ways of lending the state a handle holds in a field; reading a union's field is unsafe, a
// struct's is not.
Ways state_ways(const CType& state) {
  const std::string i = "checkproj::" + state.rust, field = state.inside_rust;
  return {
      {"&'a mut " + i, "unsafe { &mut h.as_deref_mut().unwrap()." + field + " }"},
      {"&'a " + i, "unsafe { &h.as_deref().unwrap()." + field + " }"},
      {"Option<&'a mut " + i + ">", "h.as_deref_mut().map(|r| unsafe { &mut r." + field + " })"},
      {"*const " + i,
       "h.as_deref().map_or(std::ptr::null(), |r| unsafe { &r." + field + " } as *const _)"},
      {"*mut " + i, "h.as_deref_mut().map_or(std::ptr::null_mut(), |r| unsafe { &mut r." + field +
                        " } as *mut _)"}};
}

}  // namespace

std::string rust_handle_sequence(const CFunction& f, const std::string& number) {
  const std::string s = "checkproj::" + made_handle(f.sequence[0])->rust;
  const std::string held = "Option<Box<" + s + ">>";
  const std::string make = "Make" + number, lend = "Lend" + number, give = "Give" + number;
  std::string body =
      making_trait(make, s, held) +
      lending_trait(
          lend, held,
          handle_ways(s, held, "h.as_deref_mut().map_or(std::ptr::null_mut(), |r| r as *mut _)"));
  if (f.frees)
    body += lending_trait(
        give, held, handle_ways(s, held, "h.take().map_or(std::ptr::null_mut(), Box::into_raw)"));
  for (size_t j = 0; j < f.sequence.size(); ++j) {
    const CFunction& m = f.sequence[j];
    const std::string& name = f.sequence_rust[j];
    const bool takes_inside = j > 0 && takes_state_inside(m, made_handle(f.sequence[0])->tag);
    const std::string state = "Inside" + number + "_" + std::to_string(j);
    if (takes_inside) body += lending_trait(state, held, state_ways(m.params[0].type));
    body += "fn step_" + number + "_" + std::to_string(j) + "(t: &mut Tokens, h: &mut " + held +
            ", out: &mut String) -> bool {\n";
    if (j == 0) {
      // Made as the result, set up on the memory the step gives it, or made through a
      // parameter beside a result of its own.
      const bool returned = made_handle(m) == &m.result;
      const bool room = std::any_of(m.params.begin(), m.params.end(), [](const CParam& p) {
        return p.type.kind == CType::Kind::room;
      });
      body += rust_step(m, name, "", "return false");
      body += !returned ? "    *h = made;\n    out.push_str(&o);\n"
              : room    ? "    *h = made;\n"
                        : "    *h = " + make + "::made(r);\n";
      body += "    if h.is_none() {\n        out.push_str(\" null\");\n    }\n";
    } else if (name.empty()) {
      body += "    drop(h.take());\n";
    } else if (takes_inside) {
      body += rust_step(m, name, state + "::lent(h)", "return false") + "    out.push_str(&o);\n";
    } else {
      const bool last = f.frees && j + 1 == f.sequence.size();
      body += rust_step(m, name, (last ? give : lend) + "::lent(h)", "return false") +
              "    out.push_str(&o);\n";
    }
    body += "    true\n}\n";
  }
  return body + rust_sequence_call(f, number, "h", "None::<Box<" + s + ">>", "h.is_none()");
}

}  // namespace tarnwick::behaviour
