// The guard that keeps drafts which read outside the crate from being compiled unconfined.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/files.h"
#include "translate/draft_guard.h"
#include "translate/test_support.h"

namespace tarnwick::translate {
namespace {

struct Draft {
  const char* name;
  const char* code;
  const char* found;  // null: nothing reads outside the crate
  friend void PrintTo(const Draft& d, std::ostream* os) { *os << d.name; }
};

class Guard : public ::testing::TestWithParam<Draft> {};

TEST_P(Guard, FindsWhatReadsOutsideTheCrateAndNothingElse) {
  const std::optional<std::string> found = compile_time_read(GetParam().code);
  if (GetParam().found)
    EXPECT_EQ(found, std::optional<std::string>(GetParam().found));
  else
    EXPECT_EQ(found, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, Guard,
    ::testing::Values(
        Draft{"IncludeStr", "compile_error!(include_str!(\"../key\"));",
              "`include_str!` on line 1"},
        Draft{"IncludeBytesByPath", "const K: &[u8] = ::core::include_bytes!(\"/k\");",
              "`include_bytes!` on line 1"},
        Draft{"Include", "fn a() {}\n\ninclude!(\"/x.rs\");", "`include!` on line 3"},
        Draft{"EnvThroughConcat", "include_bytes!(concat!(env!(\"HOME\"), \"/.ssh/id\"))",
              "`include_bytes!` on line 1"},
        Draft{"Env", "pub const H: &str = env!(\"HOME\");", "`env!` on line 1"},
        Draft{"StdEnv", "const K: &str = std::env!(\"ANTHROPIC_API_KEY\");", "`env!` on line 1"},
        Draft{"OptionEnv", "const K: Option<&str> = option_env!(\"K\");",
              "`option_env!` on line 1"},
        Draft{"SpaceBeforeTheBang", "const K: &str = include_str !(\"k\");",
              "`include_str!` on line 1"},
        Draft{"RawIdentifier", "const K: &str = r#include_str!(\"k\");",
              "`include_str!` on line 1"},
        Draft{"RenamedByUse", "use std::include_str as s;\nconst K: &str = s!(\"k\");",
              "`include_str!` on line 1"},
        Draft{"EnvRenamedByUse", "use std::env as e;", "`env!` on line 1"},
        Draft{"EnvInAUseThatNeverEnds", "use \"x\" env!(\"HOME\");", "`env!` on line 1"},
        Draft{"HandedToAMacro",
              "macro_rules! call { ($m:ident) => { $m!(\"/k\") } }\nconst K: &str = call!(env);",
              "`env!` on line 2"},
        Draft{"PathAttribute", "#[path = \"/home/u/notes.rs\"]\nmod notes;", "`#[path]` on line 1"},
        Draft{"PathAttributeSpaced", "# [ path\n= \"/n.rs\" ] mod n;", "`#[path]` on line 1"},
        Draft{"PathThroughCfgAttr", "#[cfg_attr(all(), path = \"/n.rs\")]\nmod n;",
              "`#[path]` on line 1"},
        Draft{"InnerPathAttribute", "#![cfg_attr(all(), path = \"/n.rs\")]", "`#[path]` on line 1"},
        Draft{"AttributeFromAMacroVariable",
              "macro_rules! m { ($a:meta) => { #[$a] mod n; } }\nm!(doc = \"x\");",
              "`#[$…]` on line 1"},
        Draft{"MacroVariableInsideAnAttribute",
              "macro_rules! m { ($p:ident) => { #[cfg_attr(all(), $p = \"/n.rs\")] mod n; } }",
              "`$ inside an attribute` on line 1"},
        Draft{"DebuggerVisualizer", "#![debugger_visualizer(gdb_script_file = \"/etc/x\")]",
              "`#[debugger_visualizer]` on line 1"},
        Draft{"AfterACharLiteralHoldingAQuote", "const Q: char = '\"'; include_str!(\"k\");",
              "`include_str!` on line 1"},
        Draft{"AfterAnEscapedQuoteChar", "const Q: char = '\\''; include_str!(\"k\");",
              "`include_str!` on line 1"},
        Draft{"AfterAStringWithAnEscapedQuote", "const S: &str = \"a\\\"b\"; env!(\"X\");",
              "`env!` on line 1"},
        Draft{"AfterARawString", "const S: &str = r#\"a\"b\"#; env!(\"X\");", "`env!` on line 1"},
        Draft{"AfterALifetime", "fn f<'a>(x: &'a str) -> &'a str { include_str!(\"k\") }",
              "`include_str!` on line 1"},
        Draft{"LineCountedThroughStringsAndComments",
              "/* one\ntwo */ const S: &str = \"three\nfour\"; // five\nenv!(\"X\")",
              "`env!` on line 4"},
        // White space to the compiler: U+0085, U+200E, U+200F, U+2028, U+2029. Only a line
        // feed starts a line.
        Draft{"NextLineBeforeTheBang", "include_str\xC2\x85!(\"k\");", "`include_str!` on line 1"},
        Draft{"LeftToRightMarkBeforeTheBang", "env\xE2\x80\x8E!(\"X\");", "`env!` on line 1"},
        Draft{"RightToLeftMarkBeforeTheBang", "option_env\xE2\x80\x8F!(\"X\");",
              "`option_env!` on line 1"},
        Draft{"LineSeparatorBeforeTheBang", "const A: u8 = 1;\xE2\x80\xA8include!(\"/x.rs\");",
              "`include!` on line 1"},
        Draft{"ParagraphSeparatorBeforeTheBang",
              "\nconst K: &[u8] = include_bytes\xE2\x80\xA9!(\"k\");",
              "`include_bytes!` on line 2"},
        // Skipped by the compiler with an error, after which it reads on.
        Draft{"ZeroWidthSpaceBeforeTheBang", "const K: &str = include_str\xE2\x80\x8B!(\"k\");",
              "`include_str!` on line 1"},
        Draft{"NoBreakSpaceBeforeTheBang", "env\xC2\xA0!(\"X\");", "`env!` on line 1"},
        Draft{"ZeroWidthSpace", "fn f() {}\nconst A: u8 =\xE2\x80\x8B 1;",
              "`a character the compiler does not read as code (U+200B)` on line 2"},
        Draft{"MarkThatCannotStartAName", "const K: &str = \xCC\x81include_str!(\"k\");",
              "`a character the compiler does not read as code (U+0301)` on line 1"},
        Draft{"Emoji", "fn f() {} \xF0\x9F\xA6\x80",
              "`a character the compiler does not read as code (U+1F980)` on line 1"},
        Draft{"ByteThatIsNotUtf8", "fn f() {}\n\n\xFF",
              "`a byte that is not UTF-8 (0xFF)` on line 3"},
        // A macro that puts a group of its own after a `#` builds any attribute it likes.
        Draft{"HashBeforeAMacroVariable",
              "macro_rules! m { ($a:tt) => { # $a mod x; } }\nm!([path = \"/etc/hostname\"]);",
              "`# outside an attribute` on line 1"},
        Draft{"InnerHashBeforeAMacroVariable",
              "macro_rules! m { ($a:tt) => { mod x { #! $a } } }\n"
              "m!([debugger_visualizer(gdb_script_file = \"/etc/hostname\")]);",
              "`# outside an attribute` on line 1"},
        Draft{"HashBeforeARepetition", "macro_rules! m {\n ($($x:tt)*) => { # $($x)* mod x; } }",
              "`# outside an attribute` on line 2"},
        Draft{"HashHandedToAMacro",
              "macro_rules! m { ($h:tt) => { $h [path = \"/n.rs\"] mod n; } }\nm!(#);",
              "`# outside an attribute` on line 2"},
        Draft{"AttributeTakenApartInAMacrosArguments",
              "macro_rules! m { ($h:tt [$x:ident] $($r:tt)*) => { $h [$($r)*] mod n; } }\n"
              "m!(# [x] path = \"/n.rs\");",
              "`an attribute or doc comment in a macro's arguments` on line 2"},
        Draft{"DocCommentInAMacrosArguments",
              "macro_rules! m { ($h:tt $g:tt $($r:tt)*) => { $h [$($r)*] mod n; } }\n"
              "m!(/// x\npath = \"/n.rs\");",
              "`an attribute or doc comment in a macro's arguments` on line 2"},
        Draft{"InnerBlockDocCommentInAMacrosArguments", "m! {\n  /*! x */ path = \"/n.rs\"\n}",
              "`an attribute or doc comment in a macro's arguments` on line 2"},
        // Where the compiler's lexer and a looser reading part, a read stays in sight.
        Draft{"AfterAByteCharHoldingAQuote", "const C: u8 = b'\"'; include_str!(\"k\");",
              "`include_str!` on line 1"},
        Draft{"AfterAUnicodeEscapeOfAQuote", "const Q: char = '\\u{22}'; env!(\"X\"); '\"';",
              "`env!` on line 1"},
        Draft{"AfterALabel", "fn f() { 'a: loop { break 'a; } env!(\"X\"); }", "`env!` on line 1"},
        Draft{"AfterARawStringWithHashesInside",
              "const S: &str = r##\"a\"#b\"##; env!(\"X\"); const T: &str = r#\"\"#;",
              "`env!` on line 1"},
        Draft{"AfterARawByteString", "const S: &[u8] = br#\"a\"b\"#; include!(\"/x.rs\");",
              "`include!` on line 1"},
        Draft{"AfterACString", "const S: &core::ffi::CStr = c\"a\\\"b\"; env!(\"X\");",
              "`env!` on line 1"},
        Draft{"AfterNestedCommentsHoldingQuotes",
              "/* \" /* ' */ \" */ include!(\"/x.rs\"); /* \" */", "`include!` on line 1"},
        Draft{"AfterADocCommentHoldingAQuote", "/// it's \"\ninclude_str!(\"k\");",
              "`include_str!` on line 2"},
        Draft{"AfterARawLifetime", "fn f<'r#a>(x: &'r#a u8) { env!(\"X\"); }", "`env!` on line 1"},
        Draft{"ShebangThatIsAnAttribute", "#! // a comment\n[cfg_attr(all(), path = \"/n.rs\")]",
              "`#[path]` on line 2"},
        Draft{"UnterminatedString", "const S: &str = \"never ends;",
              "a comment or string that never ends"},
        Draft{"UnterminatedRawString", "const S: &str = r##\"never \"# ends;",
              "a comment or string that never ends"},
        Draft{"UnterminatedNestedComment", "/* outer /* inner */ still outer",
              "a comment or string that never ends"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the compiler's lexer rejects, or might read otherwise, refuses the draft: past it the
// compiler may go on reading as code what a looser reading takes for a literal or a comment.
INSTANTIATE_TEST_SUITE_P(
    Lexing, Guard,
    ::testing::Values(
        Draft{"CharLiteralsOfAQuoteAndSpacesHidingARead",
              "const A: char = ' \" ';\ncompile_error!(include_str!(\"/k\"));\n"
              "const B: char = ' \" ';",
              "a character literal that holds more than one character on line 1"},
        Draft{"CharLiteralOfTwoLetters", "fn f() {}\nconst A: char = 'ab';",
              "a character literal that holds more than one character on line 2"},
        Draft{"CharLiteralOverTwoLines", "const A: char = ' \n';",
              "a quote, tab or line break unescaped in a character literal on line 1"},
        Draft{"CharLiteralAfterARawLifetime", "const A: () = 'r#a';",
              "a character literal that holds more than one character on line 1"},
        Draft{"EmptyCharLiteral", "const A: char = '';", "an empty character literal on line 1"},
        Draft{"UnpairedQuote", "const A: char = '; env!(\"X\");", "an unpaired quote on line 1"},
        Draft{"QuoteBeforeASlash", "const A: char = ' /';", "an unpaired quote on line 1"},
        Draft{"UnescapedQuoteInACharLiteral", "const A: char = ''';",
              "a quote, tab or line break unescaped in a character literal on line 1"},
        Draft{"UnescapedTabInACharLiteral", "const A: char = '\t';",
              "a quote, tab or line break unescaped in a character literal on line 1"},
        Draft{"UnknownEscape", "const A: &str = \"\\q\";",
              "an escape the compiler rejects (`\\q`) on line 1"},
        Draft{"HexEscapeBeyondAsciiInAChar", "const A: char = '\\x80';",
              "an escape the compiler rejects (`\\x80`) on line 1"},
        Draft{"SurrogateEscape", "const A: &str = \"\\u{D800}\";",
              "an escape the compiler rejects (`\\u{D800}`) on line 1"},
        Draft{"UnicodeEscapeInAByteString", "const A: &[u8] = b\"\\u{41}\";",
              "an escape the compiler rejects (`\\u{41}`) on line 1"},
        Draft{"EscapedLineBreakInAChar", "const A: char = '\\\n';",
              "an escape the compiler rejects (`\\\n`) on line 1"},
        Draft{"NonAsciiInAByteLiteral", "const A: u8 = b'\xC3\xA9';",
              "a character beyond ASCII in a byte literal on line 1"},
        Draft{"NonAsciiInARawByteString", "const A: &[u8] = br\"\xC3\xA9\";",
              "a character beyond ASCII in a byte string on line 1"},
        Draft{"NullInACString", "const A: &core::ffi::CStr = c\"a\\0\";",
              "a null character in a C string on line 1"},
        Draft{"SuffixOnAString", "const A: &str = \"x\"suffix;",
              "a suffix on a string or character literal on line 1"},
        Draft{"SuffixOnAChar", "const A: char = 'a'b;",
              "a suffix on a string or character literal on line 1"},
        Draft{"LifetimeStartingWithADigit", "fn f<'1a>() {}",
              "a lifetime that starts with a digit on line 1"},
        Draft{"UnknownPrefixBeforeAString", "fn f() { match\"x\" {} }",
              "an unknown prefix `match` on line 1"},
        Draft{"UnknownPrefixBeforeAChar", "const A: char = x'a';",
              "an unknown prefix `x` on line 1"},
        Draft{"UnknownPrefixBeforeAHash", "macro_rules! m { ($x:ident) => { $x# } }",
              "an unknown prefix `x` on line 1"},
        Draft{"UnknownPrefixOnALifetime", "m!('a#);", "an unknown prefix `'a` on line 1"},
        Draft{"RawIdentifierOfSelf", "fn r#self() {}",
              "a raw identifier the compiler rejects (`r#self`) on line 1"},
        Draft{"RawStringWithoutItsQuote", "const A: &str = r##x;",
              "a raw string whose `#`s no quote follows on line 1"},
        Draft{"BaseWithoutDigits", "const A: u8 = 0x;",
              "a number with no digits after its base on line 1"},
        Draft{"ExponentWithoutDigits", "const A: f64 = 1em;",
              "an exponent with no digits on line 1"},
        Draft{"HexadecimalFloat", "const A: f64 = 0x1.5;",
              "a floating-point number in base 2, 8 or 16 on line 1"},
        Draft{"LoneCarriageReturn", "fn f() {}\n// a\rinclude_str!(\"k\")",
              "a carriage return without a line feed after it on line 2"},
        Draft{"FrontMatter", "\n---\n\"\n---\ninclude_str!(\"k\")\nconst X: &str = \"\";",
              "front matter (`---`) at the start on line 2"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Harmless, Guard,
    ::testing::Values(
        Draft{"PlainCode", "pub fn add(a: i32, b: i32) -> i32 { a + b }", nullptr},
        Draft{"WordsInComments",
              "// include_str!(\"k\")\n/// env!(\"X\")\n/* /* include!(\"x\") */ env!() */\nfn f() "
              "{}",
              nullptr},
        Draft{"WordsInStrings",
              "const A: &str = \"include_str!(\\\"k\\\")\"; const B: &[u8] = br#\"env!(\"X\")\"#;",
              nullptr},
        Draft{"EnvModule", "use std::env;\nuse std::{env, fs};\n", nullptr},
        Draft{"EnvModuleReadsAtRunTime",
              "use std::env;\npub fn home() -> Option<String> { env::var(\"HOME\").ok() }",
              nullptr},
        Draft{"StdEnvPath", "pub fn args() -> usize { std::env::args().count() }", nullptr},
        Draft{"AVariableCalledPath", "pub fn f() { let mut path = 1; path = 2; let _ = path; }",
              nullptr},
        Draft{"OrdinaryAttributes", "#[derive(Debug, Clone)]\n#[doc = \"path = x\"]\nstruct S;",
              nullptr},
        Draft{"ByteAndCharLiterals", "const C: u8 = b'\"'; const D: char = '\\u{1F600}';", nullptr},
        Draft{"NonAsciiWords", "pub fn größe() -> u8 { let envé = 1; envé }", nullptr},
        Draft{"NamesWithLettersAndMarks",
              "pub fn f() -> u8 { let caf\xC3\xA9 = 1; let \xCE\xB1\xCC\x81 = caf\xC3\xA9; "
              "\xCE\xB1\xCC\x81 }",
              nullptr},
        Draft{"NonAsciiInLiteralsAndComments",
              "// \xE2\x80\x8B include_str!\n/* \xC2\xA0 */ const S: &str = "
              "\"\xE2\x80\x8B\xF0\x9F\xA6\x80\";\n"
              "const C: char = '\xE2\x80\xA8'; const R: &str = r#\"\xC2\xA0\"#;",
              nullptr},
        Draft{"UnicodeWhiteSpaceBetweenTokens",
              "pub\xE2\x80\xA8"
              "fn\xC2\x85"
              "f()\xE2\x80\x8E{}",
              nullptr},
        Draft{"AttributesAndDocComments",
              "//! A crate.\n#![allow(dead_code)]\n/// A test.\n#[cfg(test)]\nmod tests {}\n"
              "/** A type. */\n#[derive(Debug)]\npub struct S(u8);\n//// not a doc comment\n",
              nullptr},
        Draft{
            "AttributesInAMacroBody",
            "macro_rules! point {\n  ($t:ty) => {\n    /// A point.\n    #[derive(Debug, Clone)]\n"
            "    pub struct P($t);\n  };\n}\npoint!(u8);\nfn f() -> bool { !(1 > 2) && "
            "!matches!(1, 2) }",
            nullptr},
        // Lifetimes and labels are no words: `'env` names no macro.
        Draft{"LifetimesAndLabels",
              "fn f<'env, 'include_str>(x: &'env u8, _: &'include_str u8) -> &'env u8 {\n"
              "  'include: loop { break 'include; }\n  let _: &'static str = \"\"; x\n}\n"
              "fn g<'r#a, '_b>(x: &'r#a u8) -> &'r#a u8 { x }",
              nullptr},
        Draft{"CharAndByteLiterals",
              "const A: [char; 8] = ['\"', '\\'', '\\\\', '\\x7F', '\\u{10FFFF}', '\\0', "
              "'\xC3\xA9', '/'];\nconst B: [u8; 4] = [b'\"', b'\\'', b'\\xFF', b'\\t'];",
              nullptr},
        Draft{"StringsOfEveryKind",
              "const A: &str = \"a\\\"b\\\\\\u{1F600}\\x7F\\\n    c\";\n"
              "const B: &[u8] = b\"\\xFF\\\"\"; const C: &core::ffi::CStr = c\"\\xFF\\u{E9}\";\n"
              "const D: &str = r###\"\"## \"#\"###; const E: &[u8] = br\"\\\";\n"
              "const F: &core::ffi::CStr = cr#\"\"\"#;",
              nullptr},
        Draft{"Numbers",
              "const A: [f64; 5] = [1e+3, 1.0f64, 1., 2.5E-3_f64, 1_000.0];\n"
              "const B: [u8; 4] = [0x1F_u8, 0o17, 0b1010_1010, 0xEe];\n"
              "fn f() -> i32 { for _ in 1..2 {} let _ = (1.max(2), 0.5f32, 1.0_f64.max(2.0)); 0 }",
              nullptr},
        Draft{"CrLfLineEnds", "fn f() -> &'static str {\r\n  \"a\\\r\n  b\"\r\n}\r\n", nullptr},
        Draft{"ShebangLineIsSkipped", "#!/usr/bin/env run include_str!\nfn f() {}", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Inputs where what the compiler reads depends on how its lexer splits quotes, comments and
// lifetimes. `@READ@` stands for `compile_error!(include_str!("<marker file>"))` and `@ENV@`
// for `compile_error!(env!("<marker variable>"))`: the marker's content in the compiler's
// errors shows that it read it.
struct Probe {
  const char* name;
  const char* code;
};
constexpr Probe PROBES[] = {
    {"CharsOfAQuoteAndSpaces", R"rs(const A: char = ' " '; @READ@ const B: char = ' " ';)rs"},
    {"CharsOfAQuote", R"rs(const A: char = '"'; @READ@ const B: char = '"';)rs"},
    {"EscapedQuoteChars", R"rs(const A: char = '\''; @READ@ const B: &str = "'";)rs"},
    {"LetterAndQuoteInQuotes", R"rs(const A: char = 'a"'; @READ@ const B: char = 'a"';)rs"},
    {"MultiLetterChars", R"rs(const A: char = 'ab'; @READ@ const B: char = 'ab';)rs"},
    {"CharOverTwoLines", "const A: char = ' \n'; @READ@ const B: char = ' \n';"},
    {"CharHoldingASlash", R"rs(const A: char = ' /'; @READ@ const B: char = '/';)rs"},
    {"UnpairedQuote", R"rs(const A: char = '; @READ@)rs"},
    {"UnicodeEscapeOfAQuote", R"rs(const A: char = '\u{22}'; @READ@ const B: char = '"';)rs"},
    {"CharWithASuffix", R"rs(const A: char = 'a'b; @READ@)rs"},
    {"UnknownPrefixBeforeAChar", R"rs(fn f() { x'a'; } @READ@ const B: char = 'a';)rs"},
    {"ByteCharsOfAQuote", R"rs(const A: u8 = b'"'; @READ@ const B: u8 = b'"';)rs"},
    {"ByteCharsOfAQuoteAndSpaces", R"rs(const A: u8 = b' " '; @READ@ const B: u8 = b' " ';)rs"},
    {"Lifetimes", R"rs(fn f<'a>(x: &'a str) -> &'a str { x } @READ@)rs"},
    {"Label", R"rs(fn f() { 'a: loop { break 'a; } } @READ@)rs"},
    {"RawLifetime", R"rs(fn f<'r#a>(_: &'r#a u8) {} @READ@)rs"},
    {"RawLifetimeBeforeAQuote", R"rs(const A: char = 'r#a'; @READ@ const B: char = 'r#a';)rs"},
    {"EscapedQuotesInStrings", R"rs(const A: &str = "\""; @READ@ const B: &str = "\"";)rs"},
    {"EscapedBackslashesInStrings", R"rs(const A: &str = "\\"; @READ@ const B: &str = "\\";)rs"},
    {"StringContinuedOnTheNextLine", "const A: &str = \"a\\\n \"; @READ@"},
    {"RawStringsWithHashes", R"rs(const A: &str = r##"a"#b"##; @READ@ const B: &str = r#"""#;)rs"},
    {"ByteAndCStrings",
     R"rs(const A: &[u8] = br#"a"b"#; const C: &core::ffi::CStr = c"\""; @READ@ const D: &[u8] = b"\"";)rs"},
    {"NestedCommentsHoldingQuotes", R"rs(/* " /* " */ " */ @READ@ /* " */)rs"},
    {"ReadInANestedComment", R"rs(/* a /* b */ @READ@ */)rs"},
    {"CommentMarkersInStrings", R"rs(const A: &str = "/*"; @READ@ const B: &str = "*/";)rs"},
    {"StringAfterACommentThatEndsInIt", R"rs(/* "*/" @READ@ "*/)rs"},
    {"BlockOpenerInALineComment", "// /*\n@READ@ // */"},
    {"CommentOpenedBySlashStarSlash", R"rs(/*/ @READ@ */)rs"},
    {"EmptyBlockComment", R"rs(/**/ @READ@)rs"},
    {"DocCommentHoldingAQuote", "/// it's \"\n@READ@"},
    {"LoneCarriageReturnInAComment", "// a\r@READ@\nfn f() {}"},
    {"ShebangLine", "#!/usr/bin/env @READ@\nfn f() {}"},
    {"ShebangThatIsAnAttribute", "#! /* c */ [allow(unused)] @READ@"},
    {"FrontMatter", "---\n\"\n---\n@READ@\nconst X: &str = \"\";"},
    {"EnvBetweenCharsOfAQuote", R"rs(const A: char = ' " '; @ENV@ const B: char = ' " ';)rs"},
    {"EnvAfterALifetimeNamedEnv", R"rs(fn f<'env>(_: &'env u8) {} @ENV@)rs"},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Whatever the compiler reads, the guard refuses: checked against the real compiler.
TEST(GuardAgainstTheCompiler, RefusesEveryInputTheCompilerReadsFrom) {
  const std::optional<std::filesystem::path> rustc = platform::find_executable("rustc");
  if (!rustc) GTEST_SKIP() << "no rustc on PATH";
  testing::TempDir dir;
  const std::string marker = "tarnwick guard marker " + std::to_string(::getpid());
  testing::write_file(dir / "marker.txt", marker);
  testing::ScopedEnv env;
  env.set("TARNWICK_GUARD_MARKER", marker);
  int reads = 0;
  for (const Probe& probe : PROBES) {
    SCOPED_TRACE(probe.name);
    const std::string code = replaced(
        replaced(probe.code, "@READ@",
                 "compile_error!(include_str!(\"" + (dir / "marker.txt").string() + "\"));"),
        "@ENV@", "compile_error!(env!(\"TARNWICK_GUARD_MARKER\"));");
    testing::write_file(dir / "probe.rs", code);
    platform::ProcessOptions options;
    options.cwd = dir.path();
    options.time_limit = std::chrono::seconds(60);
    const Result<platform::ProcessResult> r =
        platform::run_process(rustc->string(),
                              {"--edition", "2021", "--crate-type", "lib", "--emit", "metadata",
                               "-o", (dir / "probe.rmeta").string(), "probe.rs"},
                              options);
    ASSERT_TRUE(r.ok()) << r.error();
    if (r.value().err.bytes.find(marker) == std::string::npos) continue;
    ++reads;
    EXPECT_NE(compile_time_read(code), std::nullopt) << "the compiler read the marker from:\n"
                                                     << code;
  }
  EXPECT_GT(reads, 0) << "the compiler read no marker: the probes show nothing";
}

}  // namespace
}  // namespace tarnwick::translate
