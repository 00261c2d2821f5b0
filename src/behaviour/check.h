#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>
#include <string>

#include "behaviour/inputs.h"
#include "behaviour/report.h"
#include "platform/stop.h"
#include "translate/toolchain.h"
#include "translate/translate.h"

// The behaviour check: after a translation compiles, the original and the translation are run on
// the same inputs and the report says where they agree and where they differ.
namespace tarnwick::behaviour {

struct CheckOptions {
  std::size_t budget = DEFAULT_BUDGET;  // calls per function
  std::uint64_t seed = DEFAULT_SEED;
  std::string c_compiler = "cc";  // builds the C driver
  std::string cxx_compiler = "c++";
  // Each driver's whole run; a single call has CALL_SECONDS.
  std::chrono::milliseconds run_limit = std::chrono::seconds(120);
  const platform::StopSignal* stop = nullptr;
  std::function<void(const std::string& phase)> on_progress;  // "building", "running", "clippy"
  // The folder the original came from (its quote-includes are found there); empty for pasted
  // text. And its own -I, -D, -U and -std arguments, from a compile_commands.json, say.
  std::filesystem::path source_dir;
  std::vector<std::string> c_args;
  // More files of the crate beside lib.rs ("src/parse.rs" -> text); `rust` stays lib.rs.
  std::map<std::string, std::string> rust_files;
  // Per C function, the Rust path the driver calls ("parse::parse_line"); a function not here
  // is looked for at lib.rs's top level.
  std::map<std::string, std::string> rust_paths;
  // Per C struct or union (by the name the check reads: its tag, or the typedef that names a
  // struct without one), the Rust path of its type as a project's skeleton chose it
  // ("hash_h::HASH_CTX"). Empty: a struct is looked for by its C name or its CamelCase form.
  std::map<std::string, std::string> rust_types;
  // The C functions to check; empty: every one.
  std::vector<std::string> only;
  // Other C files of the same program, built into the C driver beside the original so its calls
  // into them link (the files of a project that hold the functions it calls); a `main` of theirs
  // is renamed, as the original's is.
  std::vector<std::filesystem::path> c_link;
  // More files of the same program whose functions are checked with the original's, as one
  // program (a project's API spans its files): each read where it is with its own -I, -D, -U
  // and -std arguments, and included in the C driver as the original is, so that its static
  // functions are called too. The original's and theirs are grouped into sequences together.
  struct MoreSource {
    std::filesystem::path path;
    std::vector<std::string> args;
  };
  std::vector<MoreSource> more_sources;
};

// The include paths, defines and language standard the build of `file` uses, from the first
// compile_commands.json in its folder or above it: its entry for `file`, else the first entry
// (a header-only neighbour is built like the rest). Relative include paths are made whole.
// Empty when there is none.
std::vector<std::string> compile_args_for(const std::filesystem::path& file);

// The options a check of an opened file gets: its folder and its build's arguments.
void set_source_file(CheckOptions& options, const std::filesystem::path& file);

// What the check found, and the safety lines that come with it.
struct Findings {
  Report report;
  std::vector<std::string> safety;  // the draft's unsafe code; clippy's warnings
  bool stopped = false;
};

// The draft's safety lines: its unsafe code, and clippy's warnings on the checker's crate, whose
// lib.rs holds `rust`, when clippy runs (in the sandbox only); then, where no run here can be
// bounded as a whole, a line that says so.
std::vector<std::string> safety_lines(const translate::Checker& checker, const std::string& rust,
                                      const CheckOptions& options);

// Checks `rust` against `original`, a C or C++ source, in the scratch crate `crate` with
// `checker`'s cargo and sandbox: the crate gets the draft as its lib.rs and the check's files.
// Never fails: whatever stops the check becomes a line of the report.
Findings check_behaviour(const translate::Checker& checker, translate::ScratchCrate& crate,
                         const std::string& original, const std::string& rust,
                         const CheckOptions& options);

// The check of one translation as the application runs it: `rust` (the text the translation
// answered) against `original` in `source_lang`. C and C++ get the behaviour check and the
// safety lines; other languages the safety lines and a line saying the check is for C and C++.
// The check gets a scratch crate of its own; the sandbox is the translation's (`config`).
Findings check_translation(const translate::TranslateConfig& config, const std::string& original,
                           const std::string& source_lang, const std::string& rust,
                           const CheckOptions& options);

// The differing inputs of a report, a line each with both results, at most five: what a fix
// request shows the model.
std::string differences_text(const Report& report);

// The translation's name for the C function `name` among the functions `rust` defines at its
// top level: the same name, or its snake_case form; empty when neither is there.
std::string rust_name_for(const std::string& name, const std::string& rust);

}  // namespace tarnwick::behaviour
