/*
 * Builds the system prompts and user messages for translating source into Rust and for repairing
 * the result, then unpacks the replies. The prompts ask for a single fenced rust block, the shape
 * extract_rust looks for, so the wording and that parser must change together. Inserted text goes
 * in verbatim: the message builders do not call cap_errors, so its limit holds only for errors
 * passed through it beforehand. with_header and without_header are a pair working on the same
 * frame.
 */
#include "translate/prompts.h"

#include "base/identity.h"
#include "base/text.h"

namespace tarnwick::translate {

// Like the other prompt constants here, this is concatenated during static initialization, so a
// static initializer in another source file must not rely on it being filled yet.
const std::string FIX_PROMPT =
    std::string("You are the translation engine for ") + PRODUCT_NAME +
    ". Fix the Rust so it passes `cargo check`. Keep it a library crate (no `fn main`). Respond "
    "with ONLY the full corrected Rust in a single ```rust code block \u2014 no prose.";

const std::string BEHAVIOUR_FIX_PROMPT =
    std::string("You are the translation engine for ") + PRODUCT_NAME +
    ". The Rust compiles, but on some inputs it does not return what the original returns. Fix "
    "the Rust so it behaves exactly like the original on every input: the same results, with "
    "the same wrap-around, truncation and rounding. Keep it a library crate (no `fn main`) with "
    "the same function names and signatures. Respond with ONLY the full corrected Rust in a "
    "single ```rust code block \u2014 no prose.";

const std::string PROJECT_PROMPT =
    std::string("You are the translation engine for ") + PRODUCT_NAME +
    ". Translate the given C functions into Rust functions of an existing library crate. The "
    "crate already declares the types, constants, globals and function signatures shown: use "
    "them as they are and do not redefine them. Keep each function's Rust signature exactly as "
    "given. Prefer safe Rust; use `unsafe` only when unavoidable, with a short comment saying "
    "why. Respond with ONLY the Rust functions in a single ```rust code block \u2014 no prose.";

const std::string SKELETON_FIX_PROMPT =
    std::string("You are the translation engine for ") + PRODUCT_NAME +
    ". The Rust module below holds the types, constants and globals translated from a C file, "
    "and it fails `cargo check`. Fix it: keep every item's name, make it compile. Respond with "
    "ONLY the full corrected items of the module in a single ```rust code block \u2014 no "
    "prose.";

std::string project_message(std::string_view c_source, std::string_view context,
                            std::string_view callees, std::string_view signatures) {
  std::string m = "Translate these C functions:\n\n```c\n";
  m += c_source;
  // The line feed before a closing fence puts the fence at the start of a line even when the
  // inserted text does not end in one.
  m += "\n```\n\nThe crate declares these, which the functions may use:\n\n```rust\n";
  m += context;
  m += "\n```\n";
  // With no callees the heading goes too, so the model is not shown an empty block.
  if (!callees.empty()) {
    m += "\nThe functions they call are already translated:\n\n```rust\n";
    m += callees;
    m += "\n```\n";
  }
  m += "\nKeep these signatures exactly:\n\n```rust\n";
  m += signatures;
  m += "\n```\n\nReturn ONLY the Rust functions in one ```rust block.";
  return m;
}

std::string project_fix_message(std::string_view draft, std::string_view errors,
                                std::string_view context, std::string_view signatures) {
  // fix_message already ends with the reply instruction, so the declarations and signatures come
  // after it. Rewording fix_message changes these requests as well.
  std::string m = fix_message(draft, errors);
  m += "\n\nThe crate declares these, which the functions may use but not redefine:\n\n```rust\n";
  m += context;
  m += "\n```\n\nKeep these signatures exactly:\n\n```rust\n";
  m += signatures;
  m += "\n```";
  return m;
}

std::string skeleton_fix_message(std::string_view module, std::string_view items,
                                 std::string_view errors) {
  std::string m = "The module `";
  m += module;
  m += "` below failed `cargo check`.\n\n```rust\n";
  m += items;
  m += "\n```\n\nCompiler errors:\n```\n";
  m += errors;
  m += "\n```\n\nReturn ONLY the full corrected items of the module in one ```rust block.";
  return m;
}

std::string behaviour_fix_message(std::string_view original, std::string_view rust,
                                  std::string_view differences) {
  std::string m = "The Rust below is a translation of the original source. It compiles, but the "
                  "two give different results on these inputs:\n\n";
  m += differences;
  // Completes the last line only if it is open, so one blank line precedes the next heading either
  // way. The empty test must come first, since back() on an empty view is undefined.
  if (!differences.empty() && differences.back() != '\n') m += '\n';
  m += "\nOriginal source:\n```\n";
  m += original;
  m += "\n```\n\nRust:\n```rust\n";
  m += rust;
  m += "\n```\n\nReturn ONLY the full corrected Rust in one ```rust block.";
  return m;
}

// Returns the table's own entry rather than the argument, so the view outlives the caller's string
// and translation_prompt never carries text from outside the table. For example, "python" matches
// nothing and gives "C/C++".
std::string_view supported_language(std::string_view language) {
  for (std::string_view known : SUPPORTED_LANGUAGES)
    if (language == known) return known;
  return SUPPORTED_LANGUAGES[0];
}

std::string translation_prompt(std::string_view language) {
  std::string prompt =
      std::string("You are the translation engine for ") + PRODUCT_NAME + ". Translate the user's ";
  prompt += supported_language(language);
  prompt +=
      " code into safe, idiomatic Rust. Output a Rust LIBRARY crate (no `fn main`): translate the "
      "functions, structs and logic. If the source has an entry point (such as `main`), translate "
      "it to `pub fn run()`. Prefer safe Rust; use `unsafe` only when unavoidable, with a short "
      "comment saying why. Respond with ONLY the Rust code in a single ```rust code block \u2014 "
      "no prose.";
  return prompt;
}

std::string fix_message(std::string_view draft, std::string_view errors) {
  std::string m = "The Rust below failed `cargo check`.\n\n```rust\n";
  m += draft;
  m += "\n```\n\nCompiler errors:\n```\n";
  m += errors;
  m += "\n```\n\nReturn ONLY the full corrected Rust in one ```rust block.";
  return m;
}

// The line feeds at both ends keep the marker on a line of its own even where cap_errors had to
// cut inside a line.
std::string cut_marker(std::uint64_t bytes) {
  return "\n[\u2026 " + std::to_string(bytes) + " bytes of compiler output cut here \u2026]\n";
}

// The limits add up to 49152 + 16384 = 65536 bytes, and a text of exactly that size is returned
// whole. One byte more puts the tail at 49153 or later while the head ends at 49152 or earlier, so
// tail - head cannot wrap.
std::string cap_errors(std::string_view errors) {
  if (errors.size() <= FIX_ERRORS_HEAD + FIX_ERRORS_TAIL) return std::string(errors);
  // UTF-8 continuation bytes have the bit form 10xxxxxx, so this tells a byte inside a character
  // from one that starts it.
  const auto continuation = [&](size_t i) { return (static_cast<unsigned char>(errors[i]) & 0xC0) == 0x80; };
  // Whole lines where the cut falls within the last quarter of the part kept, else whole
  // characters.
  size_t head = FIX_ERRORS_HEAD;
  // Searching from head - 1 keeps nl + 1 within the limit. A line feed before byte 36864 is
  // ignored, since cutting there would drop over a quarter of the head.
  if (const size_t nl = errors.rfind('\n', head - 1); nl != std::string_view::npos &&
                                                      nl >= head - head / 4)
    head = nl + 1;
  while (head > 0 && continuation(head)) --head;
  size_t tail = errors.size() - FIX_ERRORS_TAIL;
  // With 100000 bytes the tail starts at 83616, and a line feed before 87712 moves it to the next
  // line. It only moves forward, so the kept end never exceeds its limit.
  if (const size_t nl = errors.find('\n', tail); nl != std::string_view::npos &&
                                                 nl < tail + FIX_ERRORS_TAIL / 4)
    tail = nl + 1;
  while (tail < errors.size() && continuation(tail)) ++tail;
  return std::string(errors.substr(0, head)) + cut_marker(tail - head) +
         std::string(errors.substr(tail));
}

std::string extract_rust(std::string_view reply) {
  constexpr std::string_view FENCE = "```";
  std::string_view code = reply;
  if (const size_t open = reply.find(FENCE); open != std::string_view::npos) {
    code = reply.substr(open + FENCE.size());
    if (code.starts_with("rust")) code.remove_prefix(4);
    while (!code.empty() && (code.front() == '\r' || code.front() == '\n')) code.remove_prefix(1);
    // The search covers only what follows the opening fence. A reply that stops before its closing
    // fence keeps everything after the opening one.
    if (const size_t close = code.find(FENCE); close != std::string_view::npos)
      code = code.substr(0, close);
  }
  return std::string(trim(code));
}

std::string with_header(std::string_view code) {
  std::string out = "// ";
  out += ATTRIBUTION;
  out += "\n// Generated by ";
  out += PRODUCT_NAME;
  out += "\n\n";
  out += code;
  out += '\n';
  return out;
}

std::string without_header(std::string_view text) {
  // Taking the frame from with_header itself keeps the two in step. For empty code the last byte
  // is the line feed that belongs after the code, so it is dropped.
  const std::string head = with_header("");
  const std::string frame = head.substr(0, head.size() - 1);  // the header lines and blank line
  // The match is exact, so text framed under another ATTRIBUTION or PRODUCT_NAME comes back
  // unchanged.
  const size_t at = text.find(frame);
  if (at == std::string_view::npos) return std::string(text);
  std::string_view code = text.substr(at + frame.size());
  // Removes just the line feed with_header added; those the code itself ended in survive the round
  // trip.
  if (code.ends_with("\n")) code.remove_suffix(1);
  return std::string(code);
}

}  // namespace tarnwick::translate
