#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

// A project's source files and how each is compiled.
namespace tarnwick::project {

// One source file of the project and how it is compiled.
struct SourceFile {
  std::filesystem::path path;  // relative to the project's root, '/'-separated
  std::string language;        // "c", "cpp", "cobol", "go", "python"
  // Its -I, -isystem, -iquote (absolute), -D, -U and -std arguments from compile_commands.json;
  // for a folder, "-I" of every folder under the root that holds a header (C and C++ files).
  std::vector<std::string> args;
};

// The include folders (-I, -isystem, -iquote) `file`'s arguments name.
std::vector<std::filesystem::path> include_folders(const SourceFile& file);

// The sources of a project: every source under a folder (build, VCS and hidden folders
// skipped, no link followed out of it), or the files of a compile_commands.json.
struct ProjectSources {
  std::filesystem::path root;                  // absolute
  std::vector<SourceFile> files;               // sorted by path
  std::vector<std::filesystem::path> headers;  // .h files under the root, relative, sorted
};

// Finds the sources of `source`: a folder or a compile_commands.json (any file ending in .json
// is read as one; its root is the folder holding its sources and its own include folders, and
// `headers` are the .h files under that root). A folder of C headers alone (a header-only
// library) has each header among its files as a C source. Fails with one line for the user when it is
// neither, is missing, is an empty folder, or holds no source, or when a compilation database
// names a source that is there but is no regular file, or an include folder that is there but
// is no folder.
Result<ProjectSources> find_sources(const std::filesystem::path& source);

}  // namespace tarnwick::project
