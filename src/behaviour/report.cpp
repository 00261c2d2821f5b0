/*
 * Turns the lines each driver printed into outcomes keyed by call id, sets the C's beside the
 * Rust's, and words the result for the user. `read_outcomes` parses one program's output, and
 * `compare` takes both maps, first rewriting the C's marked statuses as Options or Results where
 * it finds them, then counts agreements and differences into a `FunctionReport`. Inputs on which
 * the C gives nothing to compare with are told in the line's tail and left out of the counts.
 * `summarize` and `not_checked_notes` then work from the finished reports, the latter by searching
 * the wording of their lines.
 */
#include "behaviour/report.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "base/text.h"
#include "behaviour/drivers.h"
#include "platform/sandbox.h"

namespace tarnwick::behaviour {
namespace {

// Decodes pairs of lower-case hex digits after an optional `x`: "x6869" gives "hi". A character
// that is no such digit counts as 0 and an odd last digit is dropped, so bad input still yields
// text.
std::string unhex(std::string_view token) {
  if (token.starts_with("x")) token.remove_prefix(1);
  std::string out;
  for (size_t i = 0; i + 1 < token.size(); i += 2) {
    const auto digit = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
    };
    out += static_cast<char>(digit(token[i]) * 16 + digit(token[i + 1]));
  }
  return to_utf8_lossy(out);
}

// The hex is the bit pattern of a 64-bit double, so "3ff0000000000000" gives 1.0. A C float has to
// come widened to a double as well, since all eight bytes are copied from the parsed integer.
double from_bits(const std::string& hex) {
  const std::uint64_t bits = std::strtoull(hex.c_str(), nullptr, 16);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// How a crash is told: by the limit it met, where its status names one.
std::string crashed(const std::string& status) {
  const platform::SandboxLimits& limits = platform::SANDBOX_LIMITS;
  if (status == std::to_string(MEMORY_EXIT))
    return "crashed: it needed more memory than the " + size_text(limits.memory) +
           " each process may use";
  // 128 plus the signal's number is the usual exit status for a process that a signal ended.
  if (status == std::to_string(128 + SIGXFSZ))
    return "crashed: it wrote a file larger than the " + size_text(limits.file_size) +
           " a file may have";
  if (status == RUN_OUT_OF_MEMORY)
    return "crashed: " + platform::bound_text(limits, platform::BoundedRun::Hit::memory);
  if (status == NO_PROCESS)
    return "crashed: no process could be started for it (" + std::to_string(limits.processes) +
           " may run at once)";
  return "crashed (status " + status + ")";
}

// How the report shows a result: the value, or what happened instead.
std::string shown(const Outcome& o, int float_bits) {
  switch (o.kind) {
    case Outcome::Kind::value:
      return o.text;
    // `float_bits` affects only how the number is shown; the stored text is a double's bits
    // whatever the C type.
    case Outcome::Kind::floating:
      return show_float(from_bits(o.text), float_bits);
    case Outcome::Kind::observed:
      return show_observed(o.text);
    case Outcome::Kind::overflow:
      return "wrote past the end of its buffer";
    case Outcome::Kind::skipped:
      return "not called (the bytes are not UTF-8)";
    case Outcome::Kind::panic: {
      // A panic that tells of a limit (no space left, no process) says which limit it was.
      const std::string hit = platform::limit_hit(platform::SANDBOX_LIMITS, o.text);
      return "panicked: " + o.text + (hit.empty() ? "" : " \u2014 " + hit);
    }
    case Outcome::Kind::undefined:
      return "undefined: " + o.text;
    case Outcome::Kind::crash:
      return crashed(o.text);
    case Outcome::Kind::hang:
      return "did not finish within " + std::to_string(CALL_SECONDS) + " seconds";
    case Outcome::Kind::missing:
      return "gave no result";
  }
  // The switch has no default, so a compiler that warns of unhandled enumerators will point here
  // when a kind is added; this return serves only values outside the enum.
  return {};
}

// A call sequence is told by the text of its first argument alone, or by its name when the call is
// empty; other functions are written as a call with their arguments.
std::string call_text(const CFunction& f, const Call& call) {
  if (!f.sequence.empty()) return call.empty() ? f.name : call[0].shown;
  std::string s = f.name + "(";
  bool first = true;
  for (size_t i = 0; i < call.size(); ++i) {
    // What the Rust returns is no argument of its call.
    if (f.shape != CFunction::Shape::same && i < f.params.size() &&
        (f.params[i].type.kind == CType::Kind::out || f.params[i].type.kind == CType::Kind::buffer))
      continue;
    s += (first ? "" : ", ") + call[i].shown;
    first = false;
  }
  return s + ")";
}

// Only exactly 1 takes the singular: 0 gives "0 inputs", 1,200 gives "1,200 inputs".
std::string plural(std::size_t n, const std::string& one, const std::string& many) {
  return with_commas(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Splits the tokens at spaces, then reads them by recursive descent with one shared cursor: "( 2 [
// 104 105 ] )" becomes "(2, [104, 105])".
std::string show_observed(const std::string& tokens) {
  std::vector<std::string> words;
  for (size_t at = 0; at < tokens.size();) {
    while (at < tokens.size() && tokens[at] == ' ') ++at;
    // The last word has no space after it, so `find` gives npos; the minimum turns that into the
    // end of the text and lets the loop stop.
    const size_t end = std::min(tokens.find(' ', at), tokens.size());
    if (end > at) words.push_back(tokens.substr(at, end - at));
    at = end;
  }
  // Each value: a number, or a list or struct of values, shown as nested text.
  size_t i = 0;
  // A `std::function`, because the lambda calls itself for nested values. Each call takes one
  // whole value and moves `i` past it; the caller must first see that `i` is in range, since the
  // read here is unchecked.
  std::function<std::string()> value = [&]() -> std::string {
    const std::string w = words[i++];
    if (w == "none") return "None";
    if (w == "null") return "no handle";
    if (w == "err") return "Err(_)";
    if (w == "some" || w == "ok")
      return (w == "ok" ? "Ok" : "Some") + (i < words.size() ? value() : std::string("()"));
    if (w == "[" || w == "{" || w == "(") {
      const std::string close = w == "[" ? "]" : w == "{" ? "}" : ")";
      std::string s = w;
      size_t n = 0;
      // Also stops when the words run out, so a list cut short is still closed in the text.
      while (i < words.size() && words[i] != close) {
        const std::string v = value();
        // Only the first eight elements of a `[` list are shown, but the rest are still parsed:
        // the cursor must pass them and `n` must count them. Ten elements end in ", … 10 in all]".
        // Structs and tuples are shown whole.
        if (n < 8 || w != "[") s += (n ? ", " : "") + v;
        ++n;
      }
      // Steps over the closing bracket. After a cut-off list this leaves `i` one past the end,
      // which is why the other loops test with `<` and not `!=`.
      ++i;
      if (w == "[" && n > 8) s += ", \u2026 " + std::to_string(n) + " in all";
      return s + close;
    }
    // Has to come before the general `f` case, which would parse "nan" as hex and show it as zero.
    if (w == "fnan") return "nan";
    if (w == "f0") return "0.0";
    if (w.starts_with("f")) {
      // The token does not tell its width, so a value that survives a round trip through float is
      // shown as 32-bit: 0.5 does, the double 0.1 does not and is shown as 64-bit.
      const double d = from_bits(w.substr(1));
      return show_float(d, static_cast<double>(static_cast<float>(d)) == d ? 32 : 64);
    }
    return w;
  };
  std::vector<std::string> values;
  while (i < words.size()) values.push_back(value());
  // A single value stands bare; several are put in parentheses as a tuple, and no tokens at all
  // give "()".
  if (values.size() == 1) return values[0];
  std::string s = "(";
  for (size_t k = 0; k < values.size(); ++k) s += (k ? ", " : "") + values[k];
  return s + ")";
}

std::string with_commas(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: in 1234567 before index 1 (six
    // left) and index 4 (three left). Testing `i` keeps "123" from starting with one.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A result line is an id, a word for the kind and, for some kinds, a value that runs to the end of
// the line: "f3 ok 42" gives id "f3" and the value 42.
std::map<std::string, Outcome> read_outcomes(std::string_view output, bool run_out_of_memory) {
  std::map<std::string, Outcome> out;
  while (!output.empty()) {
    const size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    // The last line may lack its newline. Without this case npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    const size_t a = line.find(' ');
    if (a == std::string_view::npos) continue;
    const std::string id(line.substr(0, a));
    std::string_view rest = line.substr(a + 1);
    const size_t b = rest.find(' ');
    const std::string_view word = rest.substr(0, b);
    const std::string value(b == std::string_view::npos ? "" : rest.substr(b + 1));
    // Panic and undefined-behaviour messages arrive in hex, so a line break in one cannot split
    // its line. A crash by SIGKILL (137) is renamed only when the caller says the run met its
    // memory bound; otherwise the status is kept.
    Outcome o;
    if (word == "ok")
      o = {Outcome::Kind::value, value};
    else if (word == "okf")
      o = {Outcome::Kind::floating, value};
    else if (word == "obs")
      o = {Outcome::Kind::observed, value};
    else if (word == "overflow")
      o = {Outcome::Kind::overflow, ""};
    else if (word == "skip")
      o = {Outcome::Kind::skipped, ""};
    else if (word == "panic")
      o = {Outcome::Kind::panic, unhex(value)};
    else if (word == "ub")
      o = {Outcome::Kind::undefined, unhex(value)};
    else if (word == "crash")
      o = {Outcome::Kind::crash,
           run_out_of_memory && value == std::to_string(128 + SIGKILL) ? RUN_OUT_OF_MEMORY : value};
    else if (word == "hang")
      o = {Outcome::Kind::hang, ""};
    else
      continue;
    // A later line for the same id replaces the earlier one.
    out[id] = std::move(o);
  }
  return out;
}

// Kinds must match before texts are looked at, so an integer never equals a float. Observed tokens
// are compared as text, floats among them included.
bool same(const Outcome& c, const Outcome& rust) {
  if (c.kind != rust.kind) return false;
  if (c.kind == Outcome::Kind::value || c.kind == Outcome::Kind::observed)
    return c.text == rust.text;
  if (c.kind == Outcome::Kind::floating) {
    const double x = from_bits(c.text), y = from_bits(rust.text);
    // Compared as numbers, not as bits: 0.0 equals -0.0, and two NaNs agree whatever their
    // payloads.
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  // Two panics, crashes or hangs do not count as agreement, even with the same text.
  return false;
}

FunctionReport not_checked(const std::string& name, const std::string& why) {
  FunctionReport r;
  r.name = name;
  // `not_checked_notes` finds the reason by searching for this exact wording, dash included, so
  // the two must change together.
  r.line = name + ": not checked \u2014 " + why;
  return r;
}

namespace {

// Which statuses of a C read as an Option mean failure. The type does not say: a C that ever
// returns a negative status fails with those (0 is then a success: a count, or nothing found);
// otherwise either 0 fails (false, nothing written) or anything but 0 does (an error code), and
// the reading the Rust agrees with more often is taken, 0 when they tie.
enum class Failure { negative, zero, nonzero };

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// `text` with each marked status, " ? R some ( out-values )", as the Option it reads as (or
// with "!", as the Result: "ok ( out-values )" or "err"). `statuses` gets every status met.
std::string as_option(const std::string& text, Failure failure,
                      std::vector<long long>* statuses = nullptr) {
  // With the status 1, "? 1 some ( 7 )" reads as "some ( 7 )" when zero fails and as "none" when
  // nonzero fails. Everything outside a marked group is copied word for word.
  const std::vector<std::string> w = words_of(text);
  std::string out;
  const auto add = [&](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
  for (size_t i = 0; i < w.size(); ++i) {
    const bool marked = w[i] == "?" || w[i] == "!";
    // A mark counts only with its full shape behind it: a status, `some` and an opening
    // parenthesis. The length test comes first and keeps the look-ahead inside the vector.
    if (!marked || i + 3 >= w.size() || w[i + 2] != "some" || w[i + 3] != "(") {
      add(w[i]);
      continue;
    }
    const long long r = std::strtoll(w[i + 1].c_str(), nullptr, 10);
    if (statuses) statuses->push_back(r);
    // Starts after the opening parenthesis, hence depth 1, and stops at the one that closes it, so
    // out-values may hold nested tuples.
    size_t end = i + 4;
    for (int depth = 1; end < w.size(); ++end) {
      depth += w[end] == "(" ? 1 : w[end] == ")" ? -1 : 0;
      if (depth == 0) break;
    }
    const bool failed = failure == Failure::negative ? r < 0
                        : failure == Failure::zero   ? r == 0
                                                     : r != 0;
    const bool result = w[i] == "!";
    // On failure the out-values are dropped, since None and Err(_) carry none; what the C wrote
    // there is then not compared.
    if (failed) {
      add(result ? "err" : "none");
    } else {
      add(result ? "ok" : "some");
      for (size_t k = i + 3; k <= end && k < w.size(); ++k) add(w[k]);
    }
    // `end` is the closing parenthesis, and the loop's own step moves past it.
    i = end;
  }
  return out;
}

// The C's outcomes of one function's calls with their marked statuses read as Options.
std::map<std::string, Outcome> c_options(const std::vector<std::string>& ids,
                                         const std::map<std::string, Outcome>& c,
                                         const std::map<std::string, Outcome>& rust) {
  std::map<std::string, Outcome> out;
  std::vector<long long> statuses;
  for (const std::string& id : ids)
    if (const auto at = c.find(id); at != c.end()) {
      out[id] = at->second;
      // This pass only gathers the statuses; the text it returns is thrown away, so the choice of
      // `zero` here does not matter.
      if (at->second.kind == Outcome::Kind::observed)
        as_option(at->second.text, Failure::zero, &statuses);
    }
  if (statuses.empty()) return out;
  // Each reading starts from the untouched `out`, because `as_option` removes the marks and could
  // not read its own result a second time.
  const auto with = [&](Failure failure) {
    std::map<std::string, Outcome> read = out;
    for (auto& [id, o] : read)
      if (o.kind == Outcome::Kind::observed) o.text = as_option(o.text, failure);
    return read;
  };
  // One negative status settles it for all the function's calls: among -1, 0 and 5, only -1 fails.
  if (std::any_of(statuses.begin(), statuses.end(), [](long long r) { return r < 0; }))
    return with(Failure::negative);
  const auto disagreements = [&](const std::map<std::string, Outcome>& read) {
    size_t n = 0;
    // A call the Rust gave no outcome for says nothing about either reading, so it is not counted.
    for (const auto& [id, o] : read)
      if (const auto r = rust.find(id); r != rust.end() && !same(o, r->second)) ++n;
    return n;
  };
  std::map<std::string, Outcome> zero = with(Failure::zero);
  std::map<std::string, Outcome> nonzero = with(Failure::nonzero);
  // The strict comparison is what gives a tie to `zero`. If the C returns 1 where the Rust has
  // Some and 0 where it has None, `zero` disagrees nowhere and wins.
  return disagreements(nonzero) < disagreements(zero) ? nonzero : zero;
}

// Whether the C printed marked statuses for these calls: the Rust returns an Option or Result.
bool has_status_marks(const std::vector<std::string>& ids,
                      const std::map<std::string, Outcome>& c) {
  for (const std::string& id : ids)
    if (const auto at = c.find(id); at != c.end() && at->second.kind == Outcome::Kind::observed) {
      // The mark must be a token of its own, at the start or after a space, and followed by one.
      const std::string& t = at->second.text;
      for (const char* mark : {"? ", "! "})
        if (t.starts_with(mark) || t.find(std::string(" ") + mark) != std::string::npos)
          return true;
    }
  return false;
}

// The line of a checked function from outcomes both sides print alike.
FunctionReport compare_outcomes(const CFunction& f, const std::vector<Call>& calls,
                                const std::vector<std::string>& ids,
                                const std::map<std::string, Outcome>& c,
                                const std::map<std::string, Outcome>& rust) {
  FunctionReport r;
  r.name = f.name;
  const int float_bits = f.result.kind == CType::Kind::floating ? f.result.bits : 64;
  std::size_t differ = 0, undefined = 0, c_failed = 0, overflows = 0, no_handle = 0;
  std::string first_undefined;
  std::set<std::string> listed;
  for (size_t i = 0; i < calls.size(); ++i) {
    const auto ci = c.find(ids[i]);
    const auto ri = rust.find(ids[i]);
    const Outcome c_out = ci == c.end() ? Outcome{} : ci->second;
    // A call without a line is `missing`. On the C's side that adds to `c_failed` below; on the
    // Rust's it is compared and differs as "gave no result".
    const Outcome r_out = ri == rust.end() ? Outcome{} : ri->second;
    // Where the C has no defined result there is nothing to compare with.
    if (c_out.kind == Outcome::Kind::undefined) {
      if (undefined++ == 0) first_undefined = call_text(f, calls[i]) + ": " + c_out.text;
      continue;
    }
    if (c_out.kind == Outcome::Kind::overflow) {
      ++overflows;
      continue;
    }
    if (c_out.kind != Outcome::Kind::value && c_out.kind != Outcome::Kind::floating &&
        c_out.kind != Outcome::Kind::observed) {
      ++c_failed;
      continue;
    }
    // Bytes that are not UTF-8 are no input for a translation that takes &str.
    if (r_out.kind == Outcome::Kind::skipped) continue;
    // Where the C made no handle (its maker gave NULL, as when memory is refused), a Rust that
    // panicked or crashed there failed as well.
    if (f.handle && (c_out.text == "null" || c_out.text.ends_with(" null")) &&
        (r_out.kind == Outcome::Kind::panic || r_out.kind == Outcome::Kind::crash)) {
      ++no_handle;
      continue;
    }
    // Only calls that pass all the tests above are counted, so "of N inputs" in the line leaves
    // out whatever the tail tells of.
    ++r.inputs;
    if (same(c_out, r_out)) continue;
    ++differ;
    // The same input drawn twice is listed once.
    const std::string line = call_text(f, calls[i]) + ": C " + shown(c_out, float_bits) +
                             ", Rust " + shown(r_out, float_bits);
    // The size is tested first, so nothing is added after five. The three vectors grow together
    // and share an index; `differ` still counts repeats and those beyond the fifth.
    if (r.differences.size() < 5 && listed.insert(line).second) {
      r.differences.push_back(line);
      r.difference_inputs.push_back(calls[i]);
      r.c_results.push_back(c_out);
    }
  }
  std::string tail;
  if (undefined)
    tail += "; " + plural(undefined, "input is", "inputs are") +
            " undefined in the C and not counted (" + first_undefined + ")";
  if (c_failed)
    tail += "; " + plural(c_failed, "input crashes or hangs", "inputs crash or hang") +
            " the C and " + (c_failed == 1 ? "is" : "are") + " not counted";
  if (overflows)
    tail += "; " + plural(overflows, "input makes", "inputs make") +
            " the C write past the end of its buffer and " + (overflows == 1 ? "is" : "are") +
            " not counted";
  if (no_handle)
    tail += "; " + plural(no_handle, "input makes", "inputs make") +
            " no handle in the C and fail" + (no_handle == 1 ? "s" : "") +
            " in the Rust, and " + (no_handle == 1 ? "is" : "are") + " not counted";
  if (differ) {
    r.status = FunctionReport::Status::differs;
    // `front()` exists whenever `differ` is not 0, as the first difference is always listed. The
    // line reads like "f(3): C 4, Rust 5 — 2 of 1,000 inputs differ".
    r.line = r.differences.front() + " \u2014 " + with_commas(differ) + " of " +
             plural(r.inputs, "input differs", "inputs differ") + tail;
  } else if (r.inputs == 0) {
    // Reached also when there were no calls, or when each was undefined, failed or skipped:
    // agreement on nothing is not reported as agreement.
    r.status = FunctionReport::Status::not_checked;
    r.line = f.name + ": not checked \u2014 the C gave no result to compare on any input" + tail;
  } else {
    r.status = FunctionReport::Status::agrees;
    r.line = f.name + ": agrees on " + plural(r.inputs, "input", "inputs") + tail;
  }
  return r;
}

}  // namespace

// `ids[i]` names `calls[i]`, so `ids` must be at least as long as `calls`. Marked statuses have to
// be rewritten before comparing, since the marked C text would not equal the Rust's Option or
// Result.
FunctionReport compare(const CFunction& f, const std::vector<Call>& calls,
                       const std::vector<std::string>& ids, const std::map<std::string, Outcome>& c,
                       const std::map<std::string, Outcome>& rust) {
  if (has_status_marks(ids, c)) {
    const std::map<std::string, Outcome> read = c_options(ids, c, rust);
    return compare_outcomes(f, calls, ids, read, rust);
  }
  return compare_outcomes(f, calls, ids, c, rust);
}

std::vector<std::string> not_checked_notes(const std::vector<FunctionReport>& functions) {
  std::size_t found = 0, checked = 0;
  // The reason of each function not checked, its words made general: "`p` is a pointer …" and
  // "`q` is a pointer …" are one reason.
  std::map<std::string, std::vector<std::string>> by_reason;
  // The map sorts its keys; this keeps the reasons in the order they were first met.
  std::vector<std::string> order;
  for (const FunctionReport& f : functions) {
    // Counts by `covers`, so a call sequence adds all the functions it stands for, though the
    // lists below name it once.
    found += f.covers;
    if (f.status != FunctionReport::Status::not_checked) {
      checked += f.covers;
      continue;
    }
    const std::string mark = ": not checked \u2014 ";
    const size_t at = f.line.find(mark);
    std::string why = at == std::string::npos ? f.line : f.line.substr(at + mark.size());
    // What follows in parentheses is detail of one function and would keep equal reasons apart.
    if (const size_t paren = why.find(" ("); paren != std::string::npos) why.resize(paren);
    // A parameter's or a Rust name's own words make it this function's: the reason is the rest.
    if (why.starts_with("`") || why.starts_with("parameter ")) {
      const size_t is = why.find(" is ");
      if (is != std::string::npos) why = "a parameter" + why.substr(is);
      const size_t typed = why.find("is a `");
      if (typed != std::string::npos) {
        // `typed + 6` is just past "is a `", so the search finds the end of the quoted type: "`p`
        // is a `T`, a union" becomes "a parameter's type is a union".
        const size_t end = why.find("`, ", typed + 6);
        if (end != std::string::npos) why = "a parameter's type is " + why.substr(end + 3);
      }
    }
    if (why.starts_with("its result `")) why = "its result is not a type the check compares";
    if (why.starts_with("the Rust `"))
      why = "the Rust returns in place of the out-parameters what the check does not compare";
    if (why.starts_with("the Rust function `")) why = "the Rust function does not take the C's parameters";
    if (why.starts_with("the Rust has no function `")) why = "the Rust has no function of its name";
    if (why.starts_with("the Rust has no struct `") || why.starts_with("the Rust struct `"))
      why = "the Rust has no struct with the C struct's name and fields";
    // Must come before the next line, whose `[]` creates the key and would make the reason look
    // already known.
    if (!by_reason.contains(why)) order.push_back(why);
    by_reason[why].push_back(f.name);
  }
  std::vector<std::string> notes = {"Checked " + with_commas(checked) + " of " +
                                    plural(found, "function", "functions") + "."};
  for (const std::string& why : order) {
    const std::vector<std::string>& names = by_reason[why];
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
    notes.push_back("Not checked, " + why + ": " + list + ".");
  }
  return notes;
}

// Counts one per report, whatever its `covers`, so its totals can be lower than those of
// `not_checked_notes` when there are call sequences.
std::string summarize(const std::vector<FunctionReport>& functions, std::uint64_t seed) {
  std::size_t agree = 0, differ = 0, unchecked = 0, inputs = 0;
  for (const FunctionReport& f : functions) {
    inputs += f.inputs;
    if (f.status == FunctionReport::Status::agrees)
      ++agree;
    else if (f.status == FunctionReport::Status::differs)
      ++differ;
    else
      ++unchecked;
  }
  const std::size_t checked = agree + differ;
  // Tested before `checked == 0`, which also holds for an empty list and would speak of 0
  // functions not checked.
  if (functions.empty()) return "Behaviour: the source defines no function to check.";
  if (checked == 0)
    return "Behaviour: no function could be checked (" +
           plural(unchecked, "function", "functions") + " not checked).";
  std::string s = "Behaviour: " + with_commas(agree) + " of " +
                  plural(checked, "function agrees", "functions agree") + " on " +
                  plural(inputs, "input", "inputs");
  if (differ) s += "; " + with_commas(differ) + " " + (differ == 1 ? "differs" : "differ");
  if (unchecked) s += "; " + with_commas(unchecked) + " not checked";
  return s + " (boundary values, then random ones from seed " + std::to_string(seed) + ")";
}

}  // namespace tarnwick::behaviour
