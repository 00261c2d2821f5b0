#include "base/text.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  \t\r\n", ""},
      {" a b ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // U+00A0, U+3000
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},  // U+2028, U+2029
      {"\xC2\x85x\xE1\x9A\x80", "x"},      // U+0085, U+1680
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not White_Space
      {"x\xFF ", "x\xFF"},                 // invalid bytes are kept
      {"\xC3\xA9 ", "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Utf8, ValidationAndLossyDecoding) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
      {"\xE2\x9C\xA6", true, "\xE2\x9C\xA6"},
      {"\xF0\x9F\x94\x92", true, "\xF0\x9F\x94\x92"},
      {"\xE9t\xE9", false, "\xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x9C", false, "\xEF\xBF\xBD"},                              // truncated at the end
      {"\xE2\x9Cx", false, "\xEF\xBF\xBDx"},
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(to_utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(Utf8, CodePoints) {
  EXPECT_EQ(to_code_points("a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x94\x92"),
            std::u32string(U"a\u00E9\u2028\U0001F512"));
  EXPECT_EQ(to_code_points(""), std::u32string());
  for (const char* invalid : {"\xE9", "a\xC0\xAF", "\xED\xA0\x80", "\xE2\x9C"})
    EXPECT_FALSE(to_code_points(invalid).has_value()) << invalid;
}

TEST(Utf8, OneCodePointAtAByte) {
  const std::string s = "a\xE2\x80\xA8\xFF\xE2\x9C";
  const auto at = [&](size_t i) {
    const std::optional<CodePoint> c = code_point_at(s, i);
    return c ? std::make_pair(c->code, c->length) : std::make_pair(char32_t{0}, size_t{0});
  };
  EXPECT_EQ(at(0), std::make_pair(char32_t{'a'}, size_t{1}));
  EXPECT_EQ(at(1), std::make_pair(char32_t{0x2028}, size_t{3}));
  for (size_t invalid : {2, 4, 5, 6, 7}) EXPECT_EQ(at(invalid).second, 0u) << invalid;
}

TEST(EscapeControls, ShowsWhatWouldDriveATerminalAsRustcWritesIt) {
  struct Case {
    std::string in, lines, one_line;
  } cases[] = {
      {"plain text, \xC3\xA9t\xC3\xA9 \xE2\x9C\xA6", "plain text, \xC3\xA9t\xC3\xA9 \xE2\x9C\xA6",
       "plain text, \xC3\xA9t\xC3\xA9 \xE2\x9C\xA6"},
      {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}", "\\u{1b}]0;title\\u{7}"},
      {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m", "\\u{1b}[31mred\\u{1b}[0m"},
      {"a\nb\r\nc", "a\nb\\u{d}\nc", "a\\u{a}b\\u{d}\\u{a}c"},
      {"tab\tkept", "tab\tkept", "tab\tkept"},
      {std::string("nul\0", 4), "nul\\u{0}", "nul\\u{0}"},
      {"del\x7f", "del\\u{7f}", "del\\u{7f}"},
      {"c1 \xC2\x9B[2J", "c1 \\u{9b}[2J", "c1 \\u{9b}[2J"},               // U+009B, CSI
      {"bidi \xE2\x80\xAEtxt\xE2\x81\xA9", "bidi \\u{202e}txt\\u{2069}",  // U+202E, U+2069
       "bidi \\u{202e}txt\\u{2069}"},
      {"lone \x9B[2J", "lone \xEF\xBF\xBD[2J", "lone \xEF\xBF\xBD[2J"},  // invalid UTF-8
      {"\\u{1b} stays", "\\u{1b} stays", "\\u{1b} stays"},  // escaping twice is escaping once
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.in, true), c.lines) << c.in;
    EXPECT_EQ(escape_controls(c.in, false), c.one_line) << c.in;
  }
}

// What a comment of generated code may hold: what would end its line, end or open a block
// comment, hide or turn text, or is not UTF-8, escaped; everything else as it is.
TEST(CommentText, EscapesWhatWouldBreakOrHideAComment) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"src/parse.c:12 parse_line", "src/parse.c:12 parse_line"},
      {"a\nb.c", "a\\u{a}b.c"},
      {"a\r\tb\x1b[0m", "a\\u{d}\\u{9}b\\u{1b}[0m"},
      {"x*/y.c /*z*/", "x*\\u{2f}y.c /\\u{2a}z*\\u{2f}"},
      {"**/", "**\\u{2f}"},
      {"caf\xe9.c", "caf\\xe9.c"},
      {"caf\xc3\xa9 \xe2\x9c\xa6", "caf\xc3\xa9 \xe2\x9c\xa6"},  // UTF-8 stays
      {"ab\xe2\x80\xae"
       "cd\xe2\x81\xa6",
       "ab\\u{202e}cd\\u{2066}"},  // direction
      {"one\xe2\x80\xa8two\xc2\x85", "one\\u{2028}two\\u{85}"},
      {std::string("nul\0", 4), "nul\\u{0}"},
      {"\xe2\x9c", "\\xe2\\x9c"},  // a cut sequence, byte by byte
  };
  for (const Case& c : cases) EXPECT_EQ(comment_text(c.in), c.out) << c.in;
}

// The body of a string literal in generated C and Rust: what would end or bend the literal
// escaped, each language's way; C's escapes never run on into a following digit.
TEST(LiteralBody, EscapesWhatEachLanguageCannotHoldAsItIs) {
  struct Case {
    std::string in;
    Literal language;
    bool escape_high;
    std::string out;
  } cases[] = {
      {"say \"hi\" \\ ok", Literal::rust, false, "say \\\"hi\\\" \\\\ ok"},
      {"a\nb\tc\rd\x7f", Literal::rust, false, "a\\nb\\tc\\x0dd\\x7f"},
      {std::string("a\0b", 3), Literal::rust, false, "a\\0b"},
      {"caf\xc3\xa9", Literal::rust, false, "caf\xc3\xa9"},
      {"caf\xc3\xa9", Literal::rust, true, "caf\\xc3\\xa9"},
      {std::string("\x01" "9\0" "7", 4), Literal::c, false, "\\0019\\0007"},
      {"\x89PNG", Literal::c, true, "\\211PNG"},
      {"\"\n", Literal::c, false, "\\\"\\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(literal_body(c.in, c.language, c.escape_high), c.out) << c.in;
}

}  // namespace
}  // namespace tarnwick
