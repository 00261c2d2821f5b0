/*
 * Checks the functions that turn C and file names into Rust names, using tables of input and
 * expected output. Each table is walked by a loop whose failure message prints the input, so a
 * failing pair can be told from its neighbours. The functions take a string and return one, with
 * no state between calls, so the order of pairs doesn't matter. Two spellings of type names are
 * checked apart: one keeps C's spelling where it can, the other is CamelCase throughout.
 */
#include "translate/rust_names.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::translate {
namespace {

// Rust accepts `r#` before most keywords but not before `self`, `Self`, `crate` or `super`, so
// those take a trailing underscore instead. `None` and `Ok` are no keywords, yet a binding of that
// name would be read as the prelude's value, so they get the underscore too. A lone `_` is a
// pattern and not a name, hence `__`.
TEST(RustNames, CNamesAsRustIdentifiers) {
  const std::pair<std::string, std::string> cases[] = {
      {"count", "count"}, {"type", "r#type"}, {"match", "r#match"}, {"try", "r#try"},
      {"self", "self_"},  {"Self", "Self_"},  {"crate", "crate_"},  {"super", "super_"},
      {"None", "None_"},  {"Ok", "Ok_"},      {"gen", "gen"},       {"", "__"},
      {"_", "__"},        {"union", "union"}};
  for (const auto& [c, rust] : cases) EXPECT_EQ(rust_identifier(c), rust) << c;
}

// The second argument switches on the keywords of a later edition: `gen` is an ordinary name
// without it and a keyword with it.
TEST(RustNames, KeywordsOfEachEdition) {
  EXPECT_TRUE(is_keyword("fn"));
  EXPECT_TRUE(is_keyword("Self"));
  EXPECT_TRUE(is_keyword("abstract"));  // reserved
  EXPECT_FALSE(is_keyword("gen"));
  EXPECT_TRUE(is_keyword("gen", true));
  EXPECT_FALSE(is_keyword("union"));  // weak: a name like any other outside its place
}

// One rule for the names of types, which the skeleton writes and the behaviour check looks for:
// C's own spelling wherever Rust takes it for a type, CamelCase where it does not.
TEST(RustNames, TypeNamesKeepTheirSpelling) {
  // The tag word goes first and the rest is judged: `struct point` leaves `point`, which stays,
  // while `struct type` leaves a keyword and becomes `Type`. CamelCase alone can hit a library
  // name, so `box` turns into `Box` and then `Box_`.
  const std::pair<std::string, std::string> cases[] = {{"record_t", "record_t"},
                                                       {"struct point", "point"},
                                                       {"union u", "u"},
                                                       {"enum color", "color"},
                                                       {"MD2_CTX", "MD2_CTX"},
                                                       {"SHA256_CTX", "SHA256_CTX"},
                                                       {"FILE", "FILE"},
                                                       {"_private", "_private"},
                                                       {"struct type", "Type"},   // a keyword
                                                       {"box", "Box_"},           // reserved
                                                       {"u8", "U8"},              // primitives
                                                       {"str", "Str"},
                                                       {"bool", "Bool"},
                                                       {"Option", "Option_"},     // the prelude's
                                                       {"Default", "Default_"},   // a derive
                                                       {"_", "T"},
                                                       {"", "T"}};
  for (const auto& [c, rust] : cases) EXPECT_EQ(rust_type_name(c), rust) << c;
}

// How a model that names its own types spells them, which the behaviour check also looks for.
TEST(RustNames, TypeNamesInCamelCase) {
  // A name written wholly in capitals has its words lowered after the first letter: `SHA256_CTX`
  // gives `Sha256` and `Ctx`. One lowercase letter anywhere switches that off, so `Md5_CTX` keeps
  // its second word and gives `Md5CTX`.
  const std::pair<std::string, std::string> cases[] = {{"record_t", "RecordT"},
                                                       {"point", "Point"},
                                                       {"struct point", "Point"},
                                                       {"union u", "U"},
                                                       {"enum color", "Color"},
                                                       {"SHA256_CTX", "Sha256Ctx"},
                                                       {"MD5_CTX", "Md5Ctx"},
                                                       {"sha256_ctx", "Sha256Ctx"},
                                                       {"FILE", "File"},
                                                       {"MyType", "MyType"},
                                                       {"Md5_CTX", "Md5CTX"},
                                                       {"_private", "Private"},
                                                       {"vec2", "Vec2"},
                                                       {"Option", "Option_"},
                                                       {"box", "Box_"},
                                                       {"", "T"},
                                                       {"__", "T"}};
  for (const auto& [c, rust] : cases) EXPECT_EQ(camel_type_name(c), rust) << c;
}

TEST(RustNames, SnakeCase) {
  // A run of capitals counts as one word up to the capital that starts the next: `HTTPServer`
  // splits before `S`. A digit stays with the word before it, and an underscore already there is
  // not doubled.
  const std::pair<std::string, std::string> cases[] = {{"addCounters", "add_counters"},
                                                       {"HTTPServer", "http_server"},
                                                       {"parse_line", "parse_line"},
                                                       {"Sum2Up", "sum2_up"},
                                                       {"ABC", "abc"},
                                                       {"already_Snake", "already_snake"}};
  for (const auto& [name, snake] : cases) EXPECT_EQ(snake_case(name), snake) << name;
}

TEST(RustNames, ModulesOfFiles) {
  // A `.c` extension is dropped but `.h` is kept as `_h`, so `util.c` and `util.h` don't claim one
  // module. A name that can't start an identifier gets `m_` in front, and a byte outside ASCII
  // becomes an underscore of its own: the two bytes of the accented letter give `caf__`.
  const std::pair<std::string, std::string> cases[] = {
      {"src/parse.c", "parse"}, {"util.h", "util_h"},  {"My-File.c", "my_file"},
      {"2d.c", "m_2d"},         {"_.c", "m__"},        {"lib.c", "lib_"},
      {"test.c", "test_"},      {"match.c", "match_"}, {"caf\xc3\xa9.c", "caf__"}};
  for (const auto& [file, module] : cases) EXPECT_EQ(module_name(file), module) << file;
  EXPECT_EQ(rust_word("Parser.py"), "parser_py");
}

}  // namespace
}  // namespace tarnwick::translate
