#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "translate/rust_tokens.h"

// The top-level items of a Rust text, read from its tokens: what each is, its name, and where
// its attributes, signature and body lie. The one walk over Rust's brackets for every reader
// of Rust here.
namespace tarnwick::translate {

// For each token of `tokens` that opens a bracket (`(`, `[`, `{`), the index of the token that
// closes it: a closer closes the innermost bracket open, whatever its kind, as a count of depth
// would (the compiler rejects a text where the kinds differ); a closer with none open closes
// nothing. `tokens.size()` for an opener never closed; any other token's is its own index.
// Angles are no brackets here, since `<` is also less-than: see `outer_tokens`.
std::vector<size_t> bracket_closes(const std::vector<Token>& tokens);

struct RustItem {
  enum class Kind {
    function,
    structure,
    enumeration,
    union_type,
    type_alias,
    constant,
    static_item,
    implementation,
    trait,
    module,
    use,
    extern_crate,
    extern_block,
    macro_rules,
    macro_call,
    other,  // what starts no item: a stray `;` or closer, an expression, an unknown word
  };
  Kind kind = Kind::other;
  // The name, bare (`r#match` gives "match"; `const _` gives "_"); for a macro call the macro's
  // last word; empty for impl, use, extern blocks and other.
  std::string_view name;
  bool raw_name = false;  // written `r#name`
  // Token indices: the item's first, its attributes and doc comments included (inner ones
  // count with the item after them); the first after them (visibility or keyword); past the
  // visibility (`pub`, `pub(crate)`; `head` when there is none); the name's (`end + 1` when
  // there is none); the one that ends the signature (the body's `{`, else the item's last);
  // the item's last (its closing brace or `;`).
  size_t begin = 0, head = 0, visibility_end = 0, name_at = 0, signature_end = 0, end = 0;

  bool has_body() const { return signature_end != end; }
  // The name as the Rust spells it: `r#match` for a raw identifier.
  std::string written_name() const;
};

struct RustItems {
  std::string_view text;
  RustTokens lexed;
  std::vector<size_t> closes;  // bracket_closes(lexed.tokens)
  std::vector<RustItem> items;

  const std::vector<Token>& tokens() const { return lexed.tokens; }
  // Where token `k` starts in `text`, and where it ends; a doc comment's attribute tokens lie
  // on the comment. The text's size past the last token, 0 before the first.
  size_t offset(size_t k) const;
  size_t offset_past(size_t k) const;
};

// The items at the top level of `rust`, in order, each token in one of them. An item ends at
// its body's closing brace, or at the `;` that ends it outside any bracket. A signature's body
// starts at its first `{` outside brackets and outside the angles of generics, so `[u8; 4]`,
// `Foo<{ N }>` and a brace in a literal or comment end nothing. Where the lexer stops (an
// anomaly), the items stop with its tokens. The tokens and names point into `rust`.
RustItems rust_items(std::string_view rust);

// The token indices in [from, to) outside the brackets that open in that range and, with
// `angles`, outside angle brackets (`->` closes none): an opener is listed, its contents and
// closer are not.
std::vector<size_t> outer_tokens(const RustItems& items, size_t from, size_t to, bool angles);

// The first function at the top level of `items` named `name`, given bare or as `r#name`; null
// when there is none.
const RustItem* top_level_function(const RustItems& items, std::string_view name);

// What in the body of the function `item` still stands in for its translation: "todo!()" or
// "unimplemented!()" where it calls one (`std::todo!` too), "an empty body" where it holds no
// token; none when it has no body or neither.
std::optional<std::string> stub_mark(const RustItems& items, const RustItem& item);

}  // namespace tarnwick::translate
