#include "translate/draft_guard.h"

#include <array>
#include <vector>

#include "translate/rust_tokens.h"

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

}  // namespace

std::optional<std::string> compile_time_read(std::string_view rust) {
  bool unterminated = false;
  const std::vector<Token> t = rust_tokens(rust, unterminated);
  if (unterminated) return std::string("a comment or string that never ends");

  // Depth of each open attribute's brackets; attributes nest inside macro bodies.
  std::vector<int> attributes;
  bool in_use = false;  // inside a `use` declaration
  for (size_t k = 0; k < t.size(); ++k) {
    const Token& tok = t[k];
    if (tok.kind == Token::punct) {
      if (tok.text == ";") in_use = false;
      if (tok.text == "#") {
        const size_t open = is(t, k + 1, "!") ? k + 2 : k + 1;
        if (is(t, open, "[")) {
          // An attribute spelled through a macro variable can be anything, `path` included.
          if (is(t, open + 1, "$")) return found("#[$…]", tok.line);
          attributes.push_back(0);
          k = open - 1;  // the bracket itself opens the attribute below
        }
      } else if (!attributes.empty() && tok.text == "[") {
        ++attributes.back();
      } else if (!attributes.empty() && tok.text == "]") {
        if (--attributes.back() == 0) attributes.pop_back();
      } else if (!attributes.empty() && tok.text == "$") {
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
    if (!attributes.empty() && tok.text == "path" && is(t, k + 1, "="))
      return found("#[path]", tok.line);
    if (!attributes.empty() && tok.text == "debugger_visualizer")
      return found("#[debugger_visualizer]", tok.line);
  }
  return std::nullopt;
}

std::string refused_draft_errors(const std::string& what) {
  return "error: this code was not compiled: it uses " + what +
         ", which reads a file or an environment variable while compiling. With no sandbox for "
         "the compiler on this computer, such code is never compiled. Write the content into "
         "the code instead of include!, include_str!, include_bytes!, env!, option_env!, "
         "#[path] or #[debugger_visualizer].\n";
}

}  // namespace tarnwick::translate
