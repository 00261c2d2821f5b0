#pragma once

#include <optional>
#include <string>
#include <string_view>

// The guard for drafts compiled without a sandbox. A draft may make the compiler read a file
// or an environment variable (`include_str!`, `include_bytes!`, `include!`, `env!`,
// `option_env!`, `#[path]`, `#[debugger_visualizer]`), and the compiler's errors carry what it
// read back to the model's server. Unconfined, such a draft is not compiled at all.
namespace tarnwick::translate {

// What in `rust` could read outside the crate while it compiles, with its line ("`env!` on
// line 3"); none when nothing can. Reads the draft as the compiler's lexer does: words in
// comments, strings and character literals do not count, words through raw identifiers, paths,
// `use … as` and macro arguments do. Whatever the compiler's lexer rejects, or might read
// otherwise, counts ("a character literal that holds more than one character on line 3"),
// because past it the compiler may read as code what this reading took for a literal or a
// comment; so does a character the compiler skips with an error. A
// macro can build an attribute out of a `#` and groups of its own, so `#` without an
// attribute's brackets after it counts, and so does an attribute (a doc comment too) in a
// macro's arguments. Pure: no input or output.
std::optional<std::string> compile_time_read(std::string_view rust);

// The errors a refused draft's round reports, for the model and the user.
std::string refused_draft_errors(const std::string& what);

}  // namespace tarnwick::translate
