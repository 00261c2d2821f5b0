#include "translate/draft_guard.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "base/text.h"
#include "translate/rust_items.h"

namespace tarnwick::translate {
namespace {

// Built-in macros that read a file or the environment while compiling. Any mention counts:
// `use std::include_str as s;` and `m!(include_str)` reach them under another name.
constexpr std::array<std::string_view, 4> READING_MACROS = {"include", "include_str",
                                                            "include_bytes", "option_env"};

bool is(const std::vector<Token>& t, size_t k, std::string_view punct) {
  return k < t.size() && t[k].kind == Token::punct && t[k].text == punct;
}

std::string found(std::string_view what, int line) {
  return "`" + std::string(what) + "` on line " + std::to_string(line);
}

// A stray token named by its code point, or by its byte when it is not UTF-8.
std::string stray(std::string_view text) {
  char code[16];
  if (const std::optional<std::u32string> c = to_code_points(text)) {
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c->front()));
    return std::string("a character the compiler does not read as code (") + code + ")";
  }
  std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned char>(text.front()));
  return std::string("a byte that is not UTF-8 (") + code + ")";
}

}  // namespace

std::optional<std::string> compile_time_read(std::string_view rust) {
  const RustTokens lexed = rust_tokens(rust);
  // Past what its lexer rejects, the compiler may read as code what this took for a literal.
  if (!lexed.anomaly.empty()) return lexed.anomaly;
  const std::vector<Token>& t = lexed.tokens;
  const std::vector<size_t> closes = bracket_closes(t);

  // The furthest closer of the macro arguments (`m!(…)`), and of the attributes, opened so
  // far: a token before it is inside one. In a macro's arguments a `#`, and the one a doc
  // comment stands for, is a token the macro may put before any group it builds, so the
  // attribute's words need not be inside brackets after it. Attributes nest inside macro
  // bodies.
  size_t arguments_end = 0, attribute_end = 0;
  bool in_use = false;  // inside a `use` declaration
  for (size_t k = 0; k < t.size(); ++k) {
    const Token& tok = t[k];
    // The compiler reports a stray character, then reads on as if it were not there:
    // `include_str\u{200B}!(…)` still reads the file.
    if (tok.kind == Token::stray) return found(stray(tok.text), tok.line);
    const bool in_attribute = k < attribute_end;
    if (tok.kind == Token::punct) {
      if (closes[k] != k && k >= 2 && is(t, k - 1, "!") && t[k - 2].kind == Token::word)
        arguments_end = std::max(arguments_end, closes[k]);
      if (tok.text == ";") in_use = false;
      if (tok.text == "#") {
        const size_t open = is(t, k + 1, "!") ? k + 2 : k + 1;
        // `# $a`, `#! $($x)*`, `m!(#)`: a macro puts the brackets and their words after it.
        if (!is(t, open, "[")) return found("# outside an attribute", tok.line);
        if (k < arguments_end)
          return found("an attribute or doc comment in a macro's arguments", tok.line);
        // An attribute spelled through a macro variable can be anything, `path` included.
        if (is(t, open + 1, "$")) return found("#[$…]", tok.line);
        // One closed by another kind of bracket than its own runs on, as far as the compiler
        // may read it.
        const bool own = closes[open] < t.size() && is(t, closes[open], "]");
        attribute_end = std::max(attribute_end, own ? closes[open] : t.size());
      } else if (in_attribute && tok.text == "$") {
        return found("$ inside an attribute", tok.line);
      }
      continue;
    }
    if (tok.kind != Token::word) continue;
    if (tok.text == "use") in_use = true;
    for (std::string_view name : READING_MACROS)
      if (tok.text == name) return found(std::string(name) + "!", tok.line);
    // `env` is also the standard library's module: reached as `env::…`, or imported under its
    // own name and nothing after it (`use std::env;`, `use std::{env, fs};`), where any later
    // use of the macro says `env` again.
    if (tok.text == "env" && !(is(t, k + 1, ":") && is(t, k + 2, ":")) &&
        !(in_use && (is(t, k + 1, ";") || is(t, k + 1, ",") || is(t, k + 1, "}"))))
      return found("env!", tok.line);
    if (in_attribute && tok.text == "path" && is(t, k + 1, "=")) return found("#[path]", tok.line);
    if (in_attribute && tok.text == "debugger_visualizer")
      return found("#[debugger_visualizer]", tok.line);
  }
  return std::nullopt;
}

std::string refused_draft_errors(const std::string& what) {
  return "error: this code was not compiled: it uses " + what +
         ", which could make the compiler read a file or an environment variable while "
         "compiling. With no sandbox for the compiler on this computer, such code is never "
         "compiled. Write the content into the code instead of include!, include_str!, "
         "include_bytes!, env!, option_env!, #[path] or #[debugger_visualizer]; write "
         "attributes out in full, not in a macro's arguments; write every literal as the "
         "compiler accepts it (one character in a character literal, known escapes only, no "
         "suffix but on a number); and outside strings and comments, use characters beyond "
         "ASCII only in names.\n";
}

}  // namespace tarnwick::translate
