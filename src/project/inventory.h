#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

// What a project holds, as its compiler's front end reads it: its source files, and per file
// its types, constants, globals and functions, with who calls whom and which types each uses.
namespace tarnwick::project {

// One source file of the project and how it is compiled.
struct SourceFile {
  std::filesystem::path path;     // relative to the project's root, '/'-separated
  std::string language;           // "c", "cpp", "cobol", "go", "python"
  std::vector<std::string> args;  // its -I, -D, -U and -std arguments (compile_commands.json)
};

// The sources of a project: every source under a folder (build, VCS and hidden folders
// skipped, no link followed out of it), or the files of a compile_commands.json.
struct ProjectSources {
  std::filesystem::path root;  // absolute
  std::vector<SourceFile> files;  // sorted by path
  std::vector<std::filesystem::path> headers;  // .h files under the root, relative, sorted
};

// Finds the sources of `source`: a folder or a compile_commands.json. Fails with a text for the
// user when it is neither, or holds no source.
Result<ProjectSources> find_sources(const std::filesystem::path& source);

// Where an item is defined.
struct Origin {
  std::filesystem::path file;  // relative to the root: a .c file or a header
  int line = 0;
};

// A named type: struct, union, enum or typedef. Defined once, in the file that defines it
// (a type of a header belongs to that header, however many files include it).
struct TypeDecl {
  enum class Kind { struct_, union_, enum_, typedef_ } kind;
  std::string name;  // "point" for `struct point`, the typedef's name for a typedef
  Origin origin;
  std::string c_text;  // the declaration as written
  struct Field {
    std::string name;
    std::string c_type;  // canonical spelling
  };
  std::vector<Field> fields;  // struct and union members; enum enumerators with c_type empty
  std::vector<std::pair<std::string, long long>> enumerators;  // enums
  std::string aliased;  // typedefs: the canonical type named
  std::vector<std::string> uses;  // names of the other TypeDecls it refers to
};

// An object-like macro or an enumerator with a value the front end can evaluate.
struct Constant {
  std::string name;
  Origin origin;
  std::string c_type;  // "int", "unsigned long", "double", "const char *"
  std::string value;   // as C spells the evaluated value: "42", "0x10", "2.5", "\"v1\""
};

struct Global {
  std::string name;
  Origin origin;
  std::string c_type;
  bool is_static = false;
  bool is_const = false;
  std::string initializer;  // as written; empty when none
  std::vector<std::string> uses;  // type names
};

struct Function {
  // Unique in the project: the name for external functions, "file.c:name" for static ones, so
  // static functions of the same name in two files stay distinct.
  std::string id;
  std::string name;
  Origin origin;
  bool is_static = false;
  std::string result_c_type;
  struct Param {
    std::string name;
    std::string c_type;
  };
  std::vector<Param> params;
  bool variadic = false;
  std::string c_text;  // the whole definition as written, comments before it included
  std::vector<std::string> callees;     // ids of the project's functions it calls, sorted, unique
  std::vector<std::string> types_used;  // names of TypeDecls in its signature and body
  std::vector<std::string> globals_used;
  std::vector<std::string> constants_used;
};

// What one source file gave: empty `error` when it parsed; else clang's first error, and none
// of its items.
struct FileReading {
  std::filesystem::path file;
  std::string error;
};

struct Inventory {
  std::vector<FileReading> files;  // one per C source, in the sources' order
  std::vector<TypeDecl> types;     // each once, in dependency order (used before user)
  std::vector<Constant> constants;
  std::vector<Global> globals;
  std::vector<Function> functions;  // definitions only, in file and line order
};

// Reads every C source of `sources` with libclang. Files of other languages are not read.
// Never fails as a whole: a file that does not parse gets its error in `files`.
Inventory read_inventory(const ProjectSources& sources);

}  // namespace tarnwick::project
