#pragma once

#include <string>
#include <string_view>
#include <vector>

// Rust source read as the compiler's lexer reads it (edition 2021), as far as words,
// lifetimes, literals and comments go.
namespace tarnwick::translate {

struct Token {
  // `stray`: a character that starts no token (non-ASCII that is neither white space nor in a
  // word, ASCII such as '`' or a control character), or a byte that is not UTF-8.
  enum Kind { word, lifetime, punct, literal, stray } kind;
  // A word without its `r#`; a lifetime or label with its quote ("'a", "'r#a"); a literal as
  // written, prefix, quotes and suffix included; one character of punctuation or stray.
  std::string_view text;
  int line;  // from 1, counted in line feeds as the compiler counts lines
};

struct RustTokens {
  std::vector<Token> tokens;
  // The first place where the compiler's lexer reports an error, or where its reading and this
  // one could part, with its line ("a character literal that holds more than one character on
  // line 3"); empty when there is none. "a comment or string that never ends" has no line and
  // the tokens stop before it; after any other the tokens go on as a best guess.
  std::string anomaly;
};

// The words, lifetimes, punctuation and literals of `rust`, white space and comments skipped,
// told apart by the compiler's rules: comments nest; after a quote, a character and a quote
// are a character literal, a word not followed by a quote a lifetime; strings hold escapes, raw
// strings their hashes; `1.` is a number where `1..2` and `1.f()` are not. White space is
// Unicode's Pattern_White_Space; words are Unicode identifiers. A first line the compiler
// skips (`#!` that opens no attribute) is skipped. A doc comment is the attribute it stands
// for: `/// x` gives `# [ doc = "…" ]` (the literal is the comment), `//! x` the same with `!`.
RustTokens rust_tokens(std::string_view rust);

}  // namespace tarnwick::translate
