// The walker over a Rust text's top-level items and its brackets.
#include <gtest/gtest.h>

#include "translate/rust_items.h"

namespace tarnwick::translate {
namespace {

// The kinds' words, in the order of RustItem::Kind.
constexpr const char* KIND_WORDS[] = {
    "fn",    "struct", "enum", "union",        "type",   "const",       "static", "impl",
    "trait", "mod",    "use",  "extern crate", "extern", "macro_rules", "macro",  "other"};

// "fn r#match [pub]: #[a] pub fn r#match() {|}": the kind, the name as written, the
// visibility, then the whole item's text with `|` after the token that ends its signature
// when a body follows.
std::vector<std::string> described(const RustItems& read) {
  // The spans below are byte offsets into this text, so they have to be cut from `read.text`.
  const std::string_view rust = read.text;
  std::vector<std::string> out;
  for (const RustItem& item : read.items) {
    // The kind is used directly as an index, so a kind added to or moved in the enum needs the
    // same change in `KIND_WORDS`, or the words shift.
    std::string line = KIND_WORDS[static_cast<int>(item.kind)];
    if (!item.name.empty()) line += " " + item.written_name();
    // The visibility covers the tokens from `head` up to but not including `visibility_end`; equal
    // values mean there is none. The last token is therefore `visibility_end - 1`, which the
    // condition keeps from falling before `head`.
    if (item.visibility_end != item.head) {
      const size_t from = read.offset(item.head), to = read.offset_past(item.visibility_end - 1);
      line += " [" + std::string(rust.substr(from, to - from)) + "]";
    }
    // The lookup is skipped when `name_at` lies past the item's end, as no token of the item can
    // then be its name.
    if (item.name_at <= item.end) {
      EXPECT_EQ(read.tokens()[item.name_at].text, item.name);
    }
    // `signature_end` and `end` name the last token that belongs, so `offset_past` is needed to
    // include its text. For `fn g() {}` the signature ends with the opening brace, giving `fn g()
    // {|}`.
    const size_t from = read.offset(item.begin), cut = read.offset_past(item.signature_end),
                 to = read.offset_past(item.end);
    line += ": " + std::string(rust.substr(from, cut - from));
    // Without a body the text stops at `cut`, so a row such as `mod m;` also proves that the
    // signature reaches the semicolon.
    if (item.has_body()) line += "|" + std::string(rust.substr(cut, to - cut));
    out.push_back(line);
  }
  return out;
}

struct Items {
  const char* name;
  const char* rust;
  std::vector<std::string> items;
};

class ItemsOf : public ::testing::TestWithParam<Items> {};

TEST_P(ItemsOf, AreTheTopLevelItemsWithTheirSpans) {
  const RustItems read = rust_items(GetParam().rust);
  // Every token is in one item, the items in order.
  size_t next = 0;
  // Each item must begin right after the one before it ends, which rules out both gaps and
  // overlaps. The check after the loop catches tokens left over at the end.
  for (const RustItem& item : read.items) {
    EXPECT_EQ(item.begin, next);
    next = item.end + 1;
  }
  EXPECT_EQ(next, read.tokens().size());
  EXPECT_EQ(described(read), GetParam().items);
}

// Plain comments between items belong to none, while doc comments and attributes are part of the
// item after them. A semicolon inside `[u8; 4]` does not end an item, and the braces in `Foo<{ 3
// }>` do not start a body. In `const _: bool = 1 < 2;` the angle is a comparison, so the semicolon
// still ends the item. An unclosed parenthesis makes the first function take in the second.
INSTANTIATE_TEST_SUITE_P(
    rust_tokens, ItemsOf,
    ::testing::Values(
        Items{"AttributesAndDocCommentsComeWithTheItem",
              "use std::fmt;\n/// Doubles.\n#[inline]\npub fn double(x: i32) -> i32 { x * 2 }\n"
              "// a comment\nstruct P { x: i32 }",
              {"use: use std::fmt;",
               "fn double [pub]: /// Doubles.\n#[inline]\npub fn double(x: i32) -> i32 {| x * 2 }",
               "struct P: struct P {| x: i32 }"}},
        Items{"SemicolonInAnArrayType",
              "pub unsafe extern \"C\" fn fill(p: *mut [u8; 4], n: usize) -> [u8; 4] { [0; 4] }\n"
              "fn next() {}",
              {"fn fill [pub]: pub unsafe extern \"C\" fn fill(p: *mut [u8; 4], n: usize) -> "
               "[u8; 4] {| [0; 4] }",
               "fn next: fn next() {|}"}},
        Items{"BracesInLiteralsAndComments",
              "fn f() -> char { let s = \"}\"; /* } */ '{' }\nfn g() {}",
              {"fn f: fn f() -> char {| let s = \"}\"; /* } */ '{' }", "fn g: fn g() {|}"}},
        Items{"RawIdentifiers",
              "pub fn r#match(r#type: u8) {}\nfn r#fn() {}\nstruct r#struct;",
              {"fn r#match [pub]: pub fn r#match(r#type: u8) {|}", "fn r#fn: fn r#fn() {|}",
               "struct r#struct: struct r#struct;"}},
        Items{"BracesAndArrowsInGenerics",
              "fn f() -> Foo<{ 3 }> { todo!() }\n"
              "fn apply<F: Fn(u8) -> u8>(f: F) -> u8 where F: Copy { f(1) }",
              {"fn f: fn f() -> Foo<{ 3 }> {| todo!() }",
               "fn apply: fn apply<F: Fn(u8) -> u8>(f: F) -> u8 where F: Copy {| f(1) }"}},
        Items{"EveryKind",
              "struct T(i32, [u8; 2]);\nenum E { A = 1 }\nunion U { a: u8 }\n"
              "type A<T> = Vec<T>;\nconst _: bool = 1 < 2;\nstatic mut N: [i32; 3] = [0; 3];\n"
              "impl<T> Tr for S<T> { fn x() {} }\nunsafe trait Tr {}\nmod m;\n"
              "extern crate alloc;\nextern \"C\" { fn abs(x: i32) -> i32; }\n"
              "macro_rules! m { () => {} }\nthread_local!(static X: u8 = 0);\n"
              "std::println! { \"x\" }\nconst fn c() -> u8 { 1 }",
              {"struct T: struct T(i32, [u8; 2]);", "enum E: enum E {| A = 1 }",
               "union U: union U {| a: u8 }", "type A: type A<T> = Vec<T>;",
               "const _: const _: bool = 1 < 2;", "static N: static mut N: [i32; 3] = [0; 3];",
               "impl: impl<T> Tr for S<T> {| fn x() {} }", "trait Tr: unsafe trait Tr {|}",
               "mod m: mod m;", "extern crate alloc: extern crate alloc;",
               "extern: extern \"C\" {| fn abs(x: i32) -> i32; }",
               "macro_rules m: macro_rules! m {| () => {} }",
               "macro thread_local: thread_local!(static X: u8 = 0);",
               "macro println: std::println! {| \"x\" }", "fn c: const fn c() -> u8 {| 1 }"}},
        Items{"Visibilities",
              "pub(crate) const X: u8 = 1;\npub(in crate::a) struct S;\npub(super) fn f() {}",
              {"const X [pub(crate)]: pub(crate) const X: u8 = 1;",
               "struct S [pub(in crate::a)]: pub(in crate::a) struct S;",
               "fn f [pub(super)]: pub(super) fn f() {|}"}},
        Items{"InnerAttributesComeWithTheItemAfterThem",
              "#![allow(dead_code)]\n//! The crate.\nfn f() {}",
              {"fn f: #![allow(dead_code)]\n//! The crate.\nfn f() {|}"}},
        Items{"StraysAreItemsOfTheirOwn",
              ";\n}\nfn f() {}\n#[test]",
              {"other: ;", "other: }", "fn f: fn f() {|}", "other: #[test]"}},
        Items{"AnUnclosedBodyRunsToTheEnd",
              "fn f() { let x = (1;\nfn g() {}",
              {"fn f: fn f() {| let x = (1;\nfn g() {}"}}),
    [](const ::testing::TestParamInfo<Items>& row) { return std::string(row.param.name); });

// Openers and the closers paired with them, by token text and index: "(0-4".
std::vector<std::string> pairs(std::string_view rust) {
  const std::vector<Token> tokens = rust_tokens(rust).tokens;
  // Holds one entry per token: its own index for a token that opens nothing, otherwise the index
  // of its closer. An opener left unclosed gets the number of tokens, which is one past the last
  // valid index, so it must be checked before use.
  const std::vector<size_t> closes = bracket_closes(tokens);
  std::vector<std::string> out;
  for (size_t k = 0; k < tokens.size(); ++k)
    if (closes[k] != k)
      out.push_back(std::string(tokens[k].text) + std::to_string(k) + "-" +
                    std::to_string(closes[k]));
  return out;
}

TEST(BracketCloses, PairEachCloserWithTheInnermostOpener) {
  // Nine tokens, numbered from 0: the parenthesis opens at 1 and closes at 7, the square bracket
  // opens at 3 and closes at 5.
  EXPECT_EQ(pairs("a(b[c]d)e"), (std::vector<std::string>{"(1-7", "[3-5"}));
  // Whatever its kind; one with no opener closes nothing; one never closed reaches the end.
  EXPECT_EQ(pairs("{ ( ]"), (std::vector<std::string>{"{0-3", "(1-2"}));
  // Token 0 has nothing to close. Token 2, a square closer, ends the parenthesis opened at 1,
  // which leaves the closer at 3 without an opener. The last two stay open and get 6, the number
  // of tokens.
  EXPECT_EQ(pairs(") ( ] ) [ ("), (std::vector<std::string>{"(1-2", "[4-6", "(5-6"}));
  // Brackets in literals and comments are none.
  EXPECT_EQ(pairs("{ \"}\" '}' /* } */ }"), (std::vector<std::string>{"{0-3"}));
}

TEST(OuterTokens, SkipBracketsAndWithAnglesGenerics) {
  // Chosen for its two awkward angles: the `>` of the arrow, which closes nothing, and the last
  // `<`, which has no partner.
  const std::string rust = "HashMap<K, Fn() -> V>, [u8; 4], (a, b) < c";
  const RustItems read = rust_items(rust);
  const auto texts = [&](bool angles) {
    std::string out;
    for (size_t k : outer_tokens(read, 0, read.tokens().size(), angles))
      out += std::string(read.tokens()[k].text) + " ";
    return out;
  };
  // An opener is listed, but its contents and closer are not. The arrow does not end the generics
  // early, or `V` would appear. The last `<` is taken as an opener without a closer, so `c` is
  // skipped too.
  EXPECT_EQ(texts(true), "HashMap < , [ , ( < ");
  // With `angles` false, `<` and `>` are ordinary tokens and what lies between them is listed. The
  // arrow shows up as two tokens, and round and square brackets still hide their contents.
  EXPECT_EQ(texts(false), "HashMap < K , Fn ( - > V > , [ , ( < c ");
}

TEST(TopLevelFunction, IsFoundByItsBareOrWrittenName) {
  // Three functions share the name, but those inside the `impl` and the `mod` are not top-level,
  // so the search must pass over them and reach the last one.
  const RustItems read = rust_items("impl S { fn f() {} }\nmod m { fn f() {} }\nfn r#f(a: u8) {}");
  // Either spelling finds the same item, which keeps its own way of writing the name whatever the
  // caller asked for.
  for (const char* name : {"f", "r#f"}) {
    const RustItem* f = top_level_function(read, name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(f->raw_name);
    EXPECT_EQ(f->written_name(), "r#f");
  }
  EXPECT_EQ(top_level_function(read, "g"), nullptr);
}

// What still stands in for a translation in a function's body: only the function's own body
// counts, and only a call of the macro (a word, a string or a nested item's body is none).
TEST(StubMark, NamesWhatStandsInForTheBody) {
  struct Case {
    const char* rust;
    std::optional<std::string> mark;
  } cases[] = {
      {"pub fn f() -> u8 { unimplemented!() }", "unimplemented!()"},
      {"pub fn f(a: [u8; 2]) -> u8 { if a[0] > 1 { std::todo!(\"x\") } else { 1 } }", "todo!()"},
      {"pub fn f() {}", "an empty body"},
      {"pub fn f() { /* nothing */ }", "an empty body"},
      {"pub fn f() -> u8 { let todo = 1; let s = \"unimplemented!()\"; todo }", std::nullopt},
      {"pub fn f() { panic!(\"later\") }", std::nullopt},
      {"pub fn f();", std::nullopt},
  };
  for (const Case& c : cases) {
    const RustItems read = rust_items(c.rust);
    const RustItem* f = top_level_function(read, "f");
    ASSERT_NE(f, nullptr) << c.rust;
    // The item holds token indices, so it has to be passed together with the `read` it was found
    // in.
    EXPECT_EQ(stub_mark(read, *f), c.mark) << c.rust;
  }
}

}  // namespace
}  // namespace tarnwick::translate
