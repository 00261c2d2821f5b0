#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Every text put in front of a model, the rule that turns a reply into Rust, and the frame
// around each piece of Rust handed back to the page. Pure text work.
namespace tarnwick::translate {

// The source language names the prompt accepts, compared byte for byte.
inline constexpr std::array<std::string_view, 4> SUPPORTED_LANGUAGES = {"C/C++", "COBOL", "Go",
                                                                        "Python"};

// The credit line at the top of every returned piece of Rust.
inline constexpr std::string_view ATTRIBUTION = "Built by Tarnwick \u2014 the Tarnwick project";

// System prompt of every fix request.
extern const std::string FIX_PROMPT;

// `language` when it is one of SUPPORTED_LANGUAGES, else "C/C++".
std::string_view supported_language(std::string_view language);

// System prompt of the first translation request.
std::string translation_prompt(std::string_view language);

// User message of a fix request: the failing draft and the compiler's standard error.
std::string fix_message(std::string_view draft, std::string_view errors);

// System prompt of the request that asks to fix where the translation behaves differently.
extern const std::string BEHAVIOUR_FIX_PROMPT;

// User message of that request: the inputs where the two differ, with both results, then the
// original and the current Rust.
std::string behaviour_fix_message(std::string_view original, std::string_view rust,
                                  std::string_view differences);

// System prompt of the request for one unit of a project: functions translated into a crate
// whose types and signatures are already laid out.
extern const std::string PROJECT_PROMPT;

// User message of that request: the unit's C, the Rust declarations it may use, the Rust of
// the callees already translated, and the signatures its functions must keep.
std::string project_message(std::string_view c_source, std::string_view context,
                            std::string_view callees, std::string_view signatures);

// User message of a fix request for a unit: fix_message's, then the declarations the draft may
// use and the signatures it must keep.
std::string project_fix_message(std::string_view draft, std::string_view errors,
                                std::string_view context, std::string_view signatures);

// System prompt of a request to fix one module of a project's skeleton.
extern const std::string SKELETON_FIX_PROMPT;

// User message of that request: the module's items and the compiler's errors in them.
std::string skeleton_fix_message(std::string_view module, std::string_view items,
                                 std::string_view errors);

// How much of the compiler's errors a fix request carries: their start and their end.
inline constexpr std::size_t FIX_ERRORS_HEAD = 48 << 10;
inline constexpr std::size_t FIX_ERRORS_TAIL = 16 << 10;

// The line that stands where `bytes` bytes of compiler output were cut out.
std::string cut_marker(std::uint64_t bytes);

// `errors` when it fits in FIX_ERRORS_HEAD + FIX_ERRORS_TAIL bytes; else its first and last
// lines within those sizes, joined by a cut_marker. Never splits a character.
std::string cap_errors(std::string_view errors);

// The Rust code in a model reply: the first fenced block, or the whole reply; trimmed.
std::string extract_rust(std::string_view reply);

// `code` under the two header comment lines and a blank line, ending in one line feed.
std::string with_header(std::string_view code);

// `text` without the frame with_header puts around code, and without the note lines above it;
// unchanged when it has no frame.
std::string without_header(std::string_view text);

}  // namespace tarnwick::translate
