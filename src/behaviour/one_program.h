#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "translate/scratch.h"

// The files of a group checked as one C program (a project's API spans several), made so that a
// header every one of them includes is read once even where it has no include guard.
namespace tarnwick::behaviour {

// Whether the header `text` keeps a second inclusion out itself: `#pragma once`, or a first
// directive `#ifndef X` (or `#if !defined X`) that the next directive answers with `#define X`.
bool has_include_guard(const std::string& text);

struct OneProgramFile {
  std::filesystem::path path;  // the file where it is
  std::string text;
};

struct OneProgram {
  std::vector<std::string> copies;             // the files' copies in the crate, in their order
  std::vector<std::filesystem::path> folders;  // where the files and headers are: -iquote them
};

// Copies `files` into the crate's behaviour folder as `<prefix><k>.c` (or .cpp; each names the
// file where it is, when it is one, for its diagnostics), and beside them, under the name it is
// included by, every header without an include guard that one of them or a header it includes
// includes in quotes (found beside the including file, else in `search`), inside a guard of its
// own: the copies find those first. Fails with why a file could not be written.
Result<OneProgram> copy_as_one_program(translate::ScratchCrate& crate,
                                       const std::vector<OneProgramFile>& files,
                                       const std::vector<std::filesystem::path>& search,
                                       const std::string& prefix, bool cplusplus);

}  // namespace tarnwick::behaviour
