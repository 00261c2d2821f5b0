#include "behaviour/drivers.h"

#include <algorithm>

#include "behaviour/driver_steps.h"
#include "behaviour/driver_support.h"

namespace tarnwick::behaviour {
namespace {


std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// A C expression reading one scalar of type `t` from the cursor `c`.
std::string c_read(const CType& t) {
  if (t.kind == CType::Kind::floating) return t.bits == 32 ? "tarnwick_f32(c)" : "tarnwick_f64(c)";
  const std::string raw =
      t.is_signed || t.kind == CType::Kind::boolean ? "tarnwick_int(c)" : "tarnwick_uint(c)";
  return "(" + t.c + ")" + raw;
}

// The guard after each writable buffer, in elements: a write into it is a write past the end.
constexpr int GUARD = 16;

// C statements that add `value` of type `t` to the call's observations.
std::string c_observe(const std::string& value, const CType& t, const std::string& indent) {
  if (t.kind == CType::Kind::record) {
    std::string out = indent + "tarnwick_ob_add(\" {\");\n";
    for (size_t i = 0; i < t.field_types.size(); ++i)
      out += c_observe(value + "." + t.field_names[i], t.field_types[i], indent);
    return out + indent + "tarnwick_ob_add(\" }\");\n";
  }
  if (t.kind == CType::Kind::fixed)
    return indent + "tarnwick_ob_add(\" [\");\n" + indent + "for (size_t k = 0; k < " +
           std::to_string(t.count) + "; k++) {\n" + c_observe(value + "[k]", *t.element, indent + "  ") +
           indent + "}\n" + indent + "tarnwick_ob_add(\" ]\");\n";
  if (t.kind == CType::Kind::floating) return indent + "tarnwick_ob_float((double)" + value + ");\n";
  if (t.is_signed || t.kind == CType::Kind::boolean)
    return indent + "tarnwick_ob_int((long long)" + value + ");\n";
  const std::string through = t.bits == 8 ? "(unsigned char)" : t.bits == 16 ? "(unsigned short)" : t.bits == 32 ? "(unsigned int)" : "";
  return indent + "tarnwick_ob_uint((unsigned long long)" + through + value + ");\n";
}

// What a call's parameters add to its C block, in the places where each part goes.
struct StepParts {
  std::string read;       // the arguments read from the input, in order
  std::string later;      // made once all are read: a collected buffer's room
  std::string guards;     // after the call: a write past a buffer noted in `broken`
  std::string observed;   // after the call: the outputs added to the observations
  std::string collected;  // a collected buffer's observation, which stands for the result's
  std::string frees;
  std::vector<std::string> args;  // in the C's order, lengths in their places
};

// One parameter of the call of `f` being emitted: `a` its value's name, `n` its length's;
// `collect` when `f` hands back its buffer's contents (the input's length counted in `tin`).
struct StepParam {
  const CFunction& f;
  const CParam& p;
  std::string a, n;
  bool collect;
};

// A pointer and its length, in the C's order of the two.
void add_with_length(const StepParam& s, const std::string& arg, StepParts& out) {
  const std::string length = "(" + s.p.length.c + ")" + s.n;
  out.args.push_back(s.p.length_before ? length : arg);
  out.args.push_back(s.p.length_before ? arg : length);
}

void emit_string(const StepParam& s, StepParts& out) {
  out.read += "      char *" + s.a + " = tarnwick_text(c);\n";
  if (s.collect) out.read += "      tin += strlen(" + s.a + ");\n";
  out.frees += "      free(" + s.a + ");\n";
  out.args.push_back(s.a);
}

void emit_bytes(const StepParam& s, StepParts& out) {
  out.read += "      size_t " + s.n + ";\n      unsigned char *" + s.a + " = tarnwick_bytes(c, &" +
              s.n + ");\n";
  if (s.collect) out.read += "      tin += " + s.n + ";\n";
  out.frees += "      free(" + s.a + ");\n";
  add_with_length(s, "(" + s.p.type.element->c + " *)" + s.a, out);
}

// A buffer the Rust returns as a String or Vec: the C gets room for any output its inputs
// could make, allocated once they are read, and hands back its contents up to its result.
void emit_collected(const StepParam& s, StepParts& out) {
  const CType& element = *s.p.type.element;
  const std::string& a = s.a;
  const std::string& n = s.n;
  const std::string room = std::to_string(GUARD) + " * sizeof(" + element.c + ")";
  out.read += "      size_t " + n + " = (size_t)tarnwick_uint(c);\n";
  out.read += "      for (size_t k = 0; k < " + n + "; k++) (void)" + c_read(element) + ";\n";
  out.later += "      " + n + " = 16 * tin + 1024;\n      " + element.c + " *" + a + " = (" +
               element.c + " *)calloc(" + n + " + " + std::to_string(GUARD) + ", sizeof(" +
               element.c + "));\n";
  out.later += "      memset(" + a + " + " + n + ", 0xA5, " + room + ");\n";
  out.guards +=
      "      if (tarnwick_guard_broken(" + a + " + " + n + ", " + room + ")) broken = 1;\n";
  out.collected = "        if ((long long)r >= 0 && (size_t)r <= " + n +
                  ") {\n          tarnwick_ob_add(\" [\");\n          for (size_t k = 0; k < "
                  "(size_t)r; k++) {\n" +
                  c_observe(a + "[k]", element, "            ") +
                  "          }\n          tarnwick_ob_add(\" ]\");\n        } else {\n" +
                  c_observe("r", s.f.result, "          ") + "        }\n";
  out.frees += "      free(" + a + ");\n";
  add_with_length(s, a, out);
}

// An array the C reads, or a buffer it may write, with a guard after it that it must not.
void emit_array(const StepParam& s, StepParts& out) {
  const CType& element = *s.p.type.element;
  const std::string& a = s.a;
  const std::string& n = s.n;
  const bool buffer = s.p.type.kind == CType::Kind::buffer;
  // An extent without a length: exactly its elements, then the guard.
  const bool fixed = s.p.type.count > 0;
  out.read += "      size_t " + n + " = (size_t)tarnwick_uint(c);\n";
  out.read += "      " + element.c + " *" + a + " = (" + element.c + " *)calloc(" + n + " + " +
              (buffer || fixed ? std::to_string(GUARD) : "1") + ", sizeof(" + element.c +
              "));\n";
  out.read +=
      "      for (size_t k = 0; k < " + n + "; k++) " + a + "[k] = " + c_read(element) + ";\n";
  if (s.collect) out.read += "      tin += " + n + ";\n";
  if (buffer) {
    const std::string room = std::to_string(GUARD) + " * sizeof(" + element.c + ")";
    out.read += "      memset(" + a + " + " + n + ", 0xA5, " + room + ");\n";
    out.guards +=
        "      if (tarnwick_guard_broken(" + a + " + " + n + ", " + room + ")) broken = 1;\n";
    out.observed += "      tarnwick_ob_add(\" [\");\n      for (size_t k = 0; k < " + n +
                    "; k++) {\n" + c_observe(a + "[k]", element, "        ") +
                    "      }\n      tarnwick_ob_add(\" ]\");\n";
  }
  out.frees += "      free(" + a + ");\n";
  if (fixed) out.args.push_back(a);
  else add_with_length(s, a, out);
}

void emit_out(const StepParam& s, StepParts& out) {
  const CType& element = *s.p.type.element;
  out.read += "      " + element.c + " " + s.a + " = " + c_read(element) + ";\n";
  out.observed += c_observe(s.a, element, "      ");
  out.args.push_back("&" + s.a);
}

void emit_record(const StepParam& s, StepParts& out) {
  const CType& t = s.p.type;
  out.read +=
      "      " + t.c + " " + s.a + ";\n      memset(&" + s.a + ", 0, sizeof " + s.a + ");\n";
  out.read += c_fill(s.a, t, "      ");
  if (t.access == CType::Access::write) out.observed += c_observe(s.a, t, "      ");
  out.args.push_back(t.access != CType::Access::value ? "&" + s.a : s.a);
}

// The sequence's handle, which the call makes: its address, then whether it made one.
void emit_made(const StepParam&, StepParts& out) {
  out.args.push_back("&tarnwick_h");
  out.observed += "      if (!tarnwick_h) tarnwick_ob_add(\" null\");\n";
}

// Memory for the handle the call sets up, and its size. It is the handle's for the rest of the
// sequence, and the worker's to its end.
void emit_room(const StepParam& s, StepParts& out) {
  out.read += "      size_t " + s.n + " = sizeof *tarnwick_h;\n      void *" + s.a +
              " = calloc(1, " + s.n + ");\n";
  add_with_length(s, s.a, out);
}

void emit_scalar(const StepParam& s, StepParts& out) {
  out.read += "      " + s.p.type.c + " " + s.a + " = " + c_read(s.p.type) + ";\n";
  out.args.push_back(s.a);
}

using Emitter = void (*)(const StepParam&, StepParts&);

// The emitter of a parameter of `kind`; a number or a boolean is read as one scalar. (A fixed
// array is never a parameter, and a handle only the first, where the sequence's context goes.)
Emitter emitter_for(CType::Kind kind, bool collect) {
  switch (kind) {
    case CType::Kind::string: return emit_string;
    case CType::Kind::bytes: return emit_bytes;
    case CType::Kind::buffer: return collect ? emit_collected : emit_array;
    case CType::Kind::array: return emit_array;
    case CType::Kind::out: return emit_out;
    case CType::Kind::record: return emit_record;
    case CType::Kind::made: return emit_made;
    case CType::Kind::room: return emit_room;
    default: return emit_scalar;
  }
}

// The parts of `f`'s call; with a `context`, that expression is the first argument.
StepParts step_parts(const CFunction& f, const std::string& context) {
  StepParts out;
  const bool collect = f.shape == CFunction::Shape::collect;
  if (collect) out.read += "      size_t tin = 0;\n";
  for (size_t i = 0; i < f.params.size(); ++i) {
    if (i == 0 && !context.empty()) {
      out.args.push_back(context);
      continue;
    }
    const StepParam s{f, f.params[i], "a" + std::to_string(i), "n" + std::to_string(i), collect};
    emitter_for(s.p.type.kind, collect)(s, out);
  }
  return out;
}

// What follows an observed call: its guards, then unless a guard broke, what it gave back.
std::string c_observation(const CFunction& f, const StepParts& parts) {
  std::string body = parts.guards + "      if (!broken) {\n";
  if (f.shape == CFunction::Shape::collect) {
    body += parts.collected;
  } else if (f.shape == CFunction::Shape::option || f.shape == CFunction::Shape::result) {
    // The status, marked, then the out-values: which statuses are failures is read from all
    // of the C's results when they are compared.
    const std::string mark = f.shape == CFunction::Shape::option ? "?" : "!";
    body += "        tarnwick_ob_add(\" " + mark + "\");\n" + c_observe("r", f.result, "        ") +
            "        tarnwick_ob_add(\" some (\");\n" + parts.observed +
            "        tarnwick_ob_add(\" )\");\n";
  } else {
    if (f.returns) body += c_observe("r", f.result, "        ");
    body += parts.observed;
  }
  return body + "      }\n";
}

// The case of `f` in the C driver's switch: one call, or a sequence of calls on one context.
std::string c_call(const CFunction& f, size_t index) {
  const std::string number = std::to_string(index);
  if (!f.sequence.empty()) return c_sequence_call(f, number);
  if (!observes(f)) return replaced(c_step(f, "", false), "@INDEX@", number);
  return "    case " + number + ": {\n      int broken = 0;\n      tarnwick_ob_len = 0;\n"
         "      tarnwick_ob_add(\"\");\n" + c_step(f, "", true) +
         "      if (broken) dprintf(tarnwick_out, \"%s overflow\\n\", id);\n"
         "      else dprintf(tarnwick_out, \"%s obs%s\\n\", id, tarnwick_ob);\n"
         "      break;\n    }\n";
}


// A Rust expression reading one scalar of C type `t`, in the Rust type that matches it.
std::string rust_read(const CType& t) {
  if (t.kind == CType::Kind::floating) return t.bits == 32 ? "t.f32()" : "t.f64()";
  if (t.kind == CType::Kind::boolean) return "(t.int() != 0)";
  return std::string(t.is_signed ? "(t.int()" : "(t.uint()") + " as " + t.rust + ")";
}

// Rust statements that add `value`, of the C type `t`, to the observations `o`.
std::string rust_observe(const std::string& value, const CType& t) {
  if (t.kind != CType::Kind::record) return "    " + value + ".obs(&mut o);\n";
  std::string out = "    o.push_str(\" {\");\n";
  for (size_t i = 0; i < t.field_types.size(); ++i)
    out += rust_observe(value + "." + (i < t.rust_fields.size() ? t.rust_fields[i] : t.field_names[i]),
                        t.field_types[i]);
  return out + "    o.push_str(\" }\");\n";
}

// Rust statements that make `b<k>`, zeroed memory for one of the handle `h`, and the trait that
// lends it as the translation takes the caller's memory: untyped, or as the handle's type.
std::string rust_room(const CType& h, const std::string& k) {
  const std::string s = "checkproj::" + h.rust;
  std::string out =
      "    let mut b" + k + ": Box<" + s +
      "> = unsafe { Box::from_raw(std::alloc::alloc_zeroed(std::alloc::Layout::new::<" + s +
      ">()) as *mut " + s + ") };\n";
  out += "    trait Room<'a> {\n        fn lent(b: &'a mut " + s + ") -> Self;\n    }\n";
  for (const auto& [to, how] : std::vector<std::pair<std::string, std::string>>{
           {"&'a mut " + s, "b"},
           {"Option<&'a mut " + s + ">", "Some(b)"},
           {"*mut " + s, "b as *mut " + s},
           {"*mut std::ffi::c_void", "b as *mut " + s + " as *mut std::ffi::c_void"}})
    out += "    impl<'a> Room<'a> for " + to + " {\n        fn lent(b: &'a mut " + s +
           ") -> Self {\n            " + how + "\n        }\n    }\n";
  return out;
}

}  // namespace

std::string c_fill(const std::string& target, const CType& t, const std::string& indent) {
  if (t.kind == CType::Kind::record) {
    std::string out;
    for (size_t i = 0; i < t.field_types.size(); ++i)
      out += c_fill(target + "." + t.field_names[i], t.field_types[i], indent);
    return out;
  }
  if (t.kind == CType::Kind::fixed)
    return indent + "for (size_t k = 0; k < " + std::to_string(t.count) + "; k++) " + target +
           "[k] = " + c_read(*t.element) + ";\n";
  return indent + target + " = " + c_read(t) + ";\n";
}

bool observes(const CFunction& f) {
  if (f.returns && f.result.kind == CType::Kind::record) return true;
  for (const CParam& p : f.params)
    if (writes_back(p.type)) return true;
  return !f.returns;
}

std::string c_step(const CFunction& f, const std::string& context, bool observing) {
  const StepParts parts = step_parts(f, context);
  std::string list;
  for (size_t i = 0; i < parts.args.size(); ++i) list += (i ? ", " : "") + parts.args[i];
  const CType& r = f.result;
  const std::string call = f.call + "(" + list + ")";
  if (f.returns && r.kind == CType::Kind::handle)
    return "      {\n" + parts.read + parts.later + "      tarnwick_h = " + call +
           ";\n      if (!tarnwick_h) tarnwick_ob_add(\" null\");\n" + parts.frees + "      }\n";
  if (observing)
    return "      {\n" + parts.read + parts.later +
           (f.returns ? "      " + r.c + " r = " + call + ";\n" : "      " + call + ";\n") +
           c_observation(f, parts) + parts.frees + "      }\n";
  std::string body = "    case @INDEX@: {\n" + parts.read;
  if (r.kind == CType::Kind::floating) {
    body += "      tarnwick_float(id, (double)" + call + ");\n";
  } else if (r.is_signed || r.kind == CType::Kind::boolean) {
    body += "      tarnwick_signed(id, (long long)" + call + ");\n";
  } else {
    body += "      tarnwick_unsigned(id, (unsigned long long)" + call + ");\n";
  }
  return body + parts.frees + "      break;\n    }\n";
}

std::string rust_record(const CType& t) {
  std::string out = "checkproj::" + t.rust + " { ";
  for (size_t i = 0; i < t.field_types.size(); ++i) {
    const CType& f = t.field_types[i];
    const std::string name = i < t.rust_fields.size() ? t.rust_fields[i] : t.field_names[i];
    std::string value;
    if (f.kind == CType::Kind::record)
      value = rust_record(f);
    else if (f.kind == CType::Kind::fixed)
      value = "std::array::from_fn(|_| " + rust_read(*f.element) + " as _)";
    else if (f.kind == CType::Kind::floating)
      value = rust_read(f) + " as _";
    else
      value = "t.any()";
    out += name + ": " + value + ", ";
  }
  return out + "}";
}

std::string rust_step(const CFunction& f, const std::string& name, const std::string& context,
                      const std::string& skip) {
  std::string body, args, observed, made;
  const bool returned = f.shape != CFunction::Shape::same;
  std::string sep;
  for (size_t k = 0; k < f.params.size(); ++k) {
    const CType& ty = f.params[k].type;
    const std::string a = "a" + std::to_string(k);
    if (!args.empty()) sep = ", ";
    if (returned && ty.kind == CType::Kind::out) {
      // What the Rust returns in place of a parameter: its input is read and left.
      body += "    let _ = t.next();\n";
    } else if (returned && ty.kind == CType::Kind::buffer) {
      body += "    for _ in 0..t.uint() {\n        t.next();\n    }\n";
    } else if (k == 0 && !context.empty()) {
      args += context;
    } else if (ty.kind == CType::Kind::string || ty.kind == CType::Kind::bytes) {
      // Where the translation takes &str, bytes that are not UTF-8 are no input for it.
      body += "    let b" + std::to_string(k) + " = t.bytes();\n";
      body += "    let " + a + " = match from_bytes(&b" + std::to_string(k) + ") { Some(v) => v, None => " +
              skip + " };\n";
      args += sep + a;
    } else if (ty.kind == CType::Kind::array || ty.kind == CType::Kind::buffer) {
      const bool buffer = ty.kind == CType::Kind::buffer;
      body += "    let n" + std::to_string(k) + " = t.uint() as usize;\n";
      body += "    let mut " + a + ": Vec<" + ty.element->rust + "> = (0..n" +
              std::to_string(k) + ").map(|_| " + rust_read(*ty.element) + ").collect();\n";
      args += sep + "Elements::lent(&mut " + a + ")";
      if (buffer) observed += "    " + a + ".obs(&mut o);\n";
    } else if (ty.kind == CType::Kind::out) {
      const bool integer = ty.element->kind != CType::Kind::floating;
      body += "    let mut " + a + " = " + (integer ? std::string("t.any()") : rust_read(*ty.element)) +
              ";\n";
      args += sep + "&mut " + a;
      observed += "    " + a + ".obs(&mut o);\n";
    } else if (ty.kind == CType::Kind::made) {
      const std::string s = "checkproj::" + ty.element->rust;
      body += "    let mut p" + std::to_string(k) + ": *mut " + s + " = std::ptr::null_mut();\n";
      body += "    let mut q" + std::to_string(k) + ": Option<Box<" + s + ">> = None;\n";
      args += sep + "Place::lent(&mut p" + std::to_string(k) + ", &mut q" + std::to_string(k) + ")";
      made = "    let made = placed(p" + std::to_string(k) + ", q" + std::to_string(k) + ");\n";
    } else if (ty.kind == CType::Kind::room) {
      body += rust_room(*ty.element, std::to_string(k));
      args += sep + "Room::lent(&mut *b" + std::to_string(k) +
              "), std::mem::size_of::<checkproj::" + ty.element->rust + ">() as _";
      made = "    let made = Given::given(&r).then(|| b" + std::to_string(k) + ");\n";
    } else if (ty.kind == CType::Kind::record) {
      body += std::string("    let ") + (ty.access == CType::Access::write ? "mut " : "") + a + " = " +
              rust_record(ty) + ";\n";
      args += sep + (ty.access == CType::Access::value  ? ""
                     : ty.access == CType::Access::read ? "&"
                                                        : "&mut ") + a;
      if (ty.access == CType::Access::write) observed += rust_observe(a, ty);
    } else {
      body += "    let " + a + " = " + rust_read(ty) + ";\n";
      args += sep + a + " as _";
    }
  }
  body += "    let r = checkproj::" + name + "(" + args + ");\n" + made;
  if (!observes(f) && context.empty()) return body;
  // A maker through a parameter starts a sequence, whose observations its own begin.
  body += std::string("    let mut o = String::") +
          (!context.empty() || !made.empty() ? "new()" : "from(\"obs\")") + ";\n";
  if (returned) return body + "    r.obs(&mut o);\n";
  if (f.returns) body += rust_observe("r", f.result);
  else body += "    let () = r;\n";
  return body + observed;
}

std::string c_driver(const std::vector<CFunction>& functions, const std::string& original) {
  std::string out =
      "/* Written by Tarnwick's behaviour check: the original's functions on the inputs in a "
      "file. */\n#define main tarnwick_original_main\n#include \"" +
      original + "\"\n#undef main\n";
  out += replaced(replaced(replaced(C_SUPPORT, "@CALL_SECONDS@", std::to_string(CALL_SECONDS)),
                           "@UB_EXIT@", std::to_string(UB_EXIT)),
                  "@NO_PROCESS@", NO_PROCESS);
  out +=
      "\nstatic void tarnwick_call(int function, char **c, const char *id) {\n  switch (function) "
      "{\n";
  for (size_t i = 0; i < functions.size(); ++i) out += c_call(functions[i], i);
  out += "    default: break;\n  }\n}\n";
  return out;
}

RustDriver rust_driver(const std::vector<CFunction>& functions,
                       const std::vector<std::string>& names) {
  std::string arms, bodies;
  for (size_t i = 0; i < functions.size(); ++i)
    arms += "        " + std::to_string(i) + " => call_" + std::to_string(i) + "(t),\n";
  // Each call function on lines of its own, so the compiler's complaints point at one of them.
  const std::string head =
      replaced(replaced(replaced(RUST_SUPPORT, "@CALL_SECONDS@", std::to_string(CALL_SECONDS)),
                        "@MEMORY_EXIT@", std::to_string(MEMORY_EXIT)),
               "@NO_PROCESS@", NO_PROCESS);
  const std::string before = replaced(head.substr(0, head.find("@FUNCTIONS@")), "@CALLS@", arms);
  int line = static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
  RustDriver driver;
  for (size_t i = 0; i < functions.size(); ++i) {
    const CFunction& f = functions[i];
    const std::string number = std::to_string(i);
    std::string body;
    if (f.handle) {
      body = rust_handle_sequence(f, number);
    } else if (!f.sequence.empty()) {
      body = rust_context_sequence(f, number);
    } else {
      body = "fn call_" + number + "(t: &mut Tokens) -> String {\n";
      body += rust_step(f, names[i], "", "return String::from(\"skip\")");
      if (observes(f)) {
        body += "    o\n";
      } else {
        body += f.result.kind == CType::Kind::floating
                    ? "    format!(\"okf {:x}\", (r as f64).to_bits())\n"
                    : "    format!(\"ok {}\", r as i128)\n";
      }
    }
    body += "}\n\n";
    const int lines_in = static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    driver.lines.emplace_back(line, line + lines_in - 1);
    line += lines_in;
    bodies += body;
  }
  driver.code = replaced(replaced(head, "@CALLS@", arms), "@FUNCTIONS@", bodies);
  return driver;
}

}  // namespace tarnwick::behaviour
