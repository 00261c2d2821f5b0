// The guard that keeps drafts which read outside the crate from being compiled unconfined.
#include <gtest/gtest.h>

#include "translate/draft_guard.h"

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
        Draft{"UnterminatedString", "const S: &str = \"never ends;",
              "a comment or string that never ends"},
        Draft{"UnterminatedRawString", "const S: &str = r##\"never \"# ends;",
              "a comment or string that never ends"},
        Draft{"UnterminatedNestedComment", "/* outer /* inner */ still outer",
              "a comment or string that never ends"}),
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
            nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::translate
