#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The names Rust gives and refuses: its keywords, the names its prelude and std claim, and how
// the C names of a translation become Rust names. Every part of the system that writes or looks
// for a Rust name asks here, so what one writes the other finds.
namespace tarnwick::translate {

// Rust's strict and reserved keywords of edition 2021 (the crates written here), with
// edition 2024's `gen` among them when `with_2024`.
bool is_keyword(std::string_view word, bool with_2024 = false);

// `name`, a C identifier, as a Rust one: a keyword as a raw identifier (`r#type`); `self`,
// `Self`, `super` and `crate`, which cannot be raw, and the prelude's `None`, `Some`, `Ok`, `Err`
// with a `_` after them; "" and "_" as "__".
std::string rust_identifier(std::string_view name);

// A Rust name without a raw identifier's `r#`: the name as it is compared ("r#type" -> "type").
inline std::string_view bare_name(std::string_view name) {
  return name.starts_with("r#") ? name.substr(2) : name;
}

// A C type's name as a Rust type's, a `struct `, `union ` or `enum ` before it dropped: kept as
// C spells it when Rust takes that spelling for a type ("record_t", "MD2_CTX", "point" for
// `struct point`; the crate allows non_camel_case_types); a keyword, a primitive type's name
// ("u8", "str", "bool"), a name the prelude or std's derives claim ("Option", "Box", "Debug"
// ...) or "_" alone goes as camel_type_name has it.
std::string rust_type_name(std::string_view c_name);

// A C type's name in CamelCase, a `struct `, `union ` or `enum ` before it dropped: every `_` a
// word break, each word's first letter upper case and, in a name written all in capitals, its
// other letters lower case ("record_t" -> "RecordT", "SHA256_CTX" -> "Sha256Ctx"). A name that
// would start with a digit or be empty gets a "T" before it; one the prelude or std's derives
// claim a `_` after it ("box" -> "Box_"). How a model that names its own types spells them.
std::string camel_type_name(std::string_view c_name);

// `name` in snake case: a `_` before each capital that starts a word ("parseRecord" ->
// "parse_record", "HTTPServer" -> "http_server"), every letter lower case.
std::string snake_case(std::string_view name);

// The lower-case ASCII letters, digits and `_` of `text`, capitals lowered, every other byte
// a `_`.
std::string rust_word(std::string_view text);

// The module of a C file of a project: its stem as a rust_word ("m_" before it when it would
// be empty, `_` or start with a digit), "_h" after a header's, and a `_` after a keyword or a
// name cargo or std claims ("lib", "main", "std", "test", ...).
std::string module_name(const std::filesystem::path& file);

}  // namespace tarnwick::translate
