#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

// A translation saved as a Rust library crate of its own:
//   FOLDER/Cargo.toml        package named after the legacy file, edition 2021
//   FOLDER/src/lib.rs        the Rust
//   FOLDER/legacy/NAME       the legacy source, under its own name
namespace tarnwick::files {

// Crate names longer than this are cut (the longest name the crate registry takes).
inline constexpr std::size_t MAX_CRATE_NAME = 64;

// Stands in for a name with no letter or digit to keep.
inline constexpr std::string_view FALLBACK_CRATE_NAME = "translated";

// `words` (a folder's name, or a file's name without its extension) made a valid crate
// name in snake case: ASCII letters and digits are kept, lower-cased, with a break before a
// capital that starts a word ("parseRecord" -> "parse_record"); accented Latin letters lose
// their accents; everything else separates words. A name that would start with a digit, or is
// a Rust keyword or the name of a built-in crate, gets the prefix "rs_".
std::string crate_name(std::string_view words);

// The crate name for a legacy file: `crate_name` of its name without the last extension.
std::string crate_name_for_file(std::string_view file_name);

// The manifest of a saved crate: the package `name`, version 0.1.0, edition 2021, no
// dependencies.
std::string cargo_toml(std::string_view name);

// The name a pasted source is saved under: "source" with the extension of `language`.
std::string pasted_source_name(std::string_view language);

struct CrateContent {
  std::string file_name;  // the legacy file's own name; empty when the source was pasted
  std::string language;   // the source language (names a pasted source's file)
  std::string source;     // saved unchanged under legacy/
  std::string rust;       // saved unchanged as src/lib.rs
};

// What to do when the folder already holds something.
enum class IfExists {
  ask,      // write nothing and answer `exists`
  replace,  // replace the crate's three files in it; everything else in it stays
};

enum class SaveOutcome { saved, exists };

// Writes the crate into the folder `folder` (an absolute path; its parent must exist). A
// missing or empty folder is created whole: the files are written to a temporary folder
// beside it and renamed into place, so a failed write leaves nothing behind. A folder with
// content is never written into unless `if_exists` says replace. The package is named after
// `content.file_name`, or after the folder when the source was pasted. Fails with
// "Couldn't save the crate to FOLDER: " and the reason.
Result<SaveOutcome> save_crate(const std::filesystem::path& folder, const CrateContent& content,
                               IfExists if_exists);

// Shows the folder `folder` (an absolute path to an existing folder) in the desktop's file
// manager. False when it is no such folder or the desktop's opener could not be started.
bool show_folder(const std::filesystem::path& folder);

}  // namespace tarnwick::files
