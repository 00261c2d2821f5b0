#pragma once

#include <string_view>
#include <vector>

// Rust source read as the compiler's lexer reads it, as far as words, literals and comments go.
namespace tarnwick::translate {

struct Token {
  // `stray`: a character that is no part of code outside literals and comments (non-ASCII
  // that is neither white space nor in a word), or a byte that is not UTF-8.
  enum Kind { word, punct, literal, stray } kind;
  std::string_view text;  // a word without its `r#`; one character of punctuation or stray
  int line;               // from 1, counted in line feeds as the compiler counts lines
};

// The words, punctuation and literals of `rust`, white space and comments skipped: comments
// nest, strings hold escapes, raw strings their hashes, and 'a is a lifetime where 'a' is a
// character. White space is Unicode's Pattern_White_Space; words are Unicode identifiers. A
// doc comment is the attribute it stands for: `/// x` gives `# [ doc = "…" ]`, `//! x` the
// same with `!`. `unterminated` is set when a comment or literal runs to the end; the tokens
// before it are still given.
std::vector<Token> rust_tokens(std::string_view rust, bool& unterminated);

}  // namespace tarnwick::translate
