#pragma once

#include <string_view>
#include <vector>

// Rust source read as the compiler's lexer reads it, as far as words, literals and comments go.
namespace tarnwick::translate {

struct Token {
  enum Kind { word, punct, literal } kind;
  std::string_view text;  // a word without its `r#`; one character of punctuation
  int line;               // from 1
};

// The words, punctuation and literals of `rust`, white space and comments skipped: comments
// nest, strings hold escapes, raw strings their hashes, and 'a is a lifetime where 'a' is a
// character. `unterminated` is set when a comment or literal runs to the end; the tokens
// before it are still given.
std::vector<Token> rust_tokens(std::string_view rust, bool& unterminated);

}  // namespace tarnwick::translate
