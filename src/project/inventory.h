#pragma once

#include <chrono>
#include <cstdint>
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
  // Its -I, -isystem, -iquote (absolute), -D, -U and -std arguments from compile_commands.json;
  // for a folder, "-I" of every folder under the root that holds a header (C and C++ files).
  std::vector<std::string> args;
};

// The include folders (-I, -isystem, -iquote) `file`'s arguments name.
std::vector<std::filesystem::path> include_folders(const SourceFile& file);

// The sources of a project: every source under a folder (build, VCS and hidden folders
// skipped, no link followed out of it), or the files of a compile_commands.json.
struct ProjectSources {
  std::filesystem::path root;  // absolute
  std::vector<SourceFile> files;  // sorted by path
  std::vector<std::filesystem::path> headers;  // .h files under the root, relative, sorted
};

// Finds the sources of `source`: a folder or a compile_commands.json (any file ending in .json
// is read as one; its root is the folder holding its sources and its own include folders, and
// `headers` are the .h files under that root). Fails with one line for the user when it is
// neither, is missing, is an empty folder, or holds no source, or when a compilation database
// names a source that is there but is no regular file, or an include folder that is there but
// is no folder.
Result<ProjectSources> find_sources(const std::filesystem::path& source);

// Types as the items below spell them (`c_type`, `aliased`, `result_c_type`): C's own spelling,
// built the same way everywhere so the crate's layout can read it back:
//   "int", "unsigned long", "char", "_Bool", "double", "void"  builtin types, canonical
//   "size_t", "int32_t", "uint8_t" ...   the standard integer typedefs, kept by name
//   "record_t"                           a typedef of the project, kept by name
//   "struct record", "union u", "enum color"   a tag
//   "point", "outer_pair"                a struct, union or enum without a tag: by the typedef
//                                        that names it, or as "struct_field" for a field's
//   "const T"                            a const T (T not a pointer)
//   "T *", "T * const"                   a pointer to T, a const pointer to T
//   "T [4]", "T []"                      arrays
//   "int (*)(int, const char *)"         a pointer to a function ("..." last when variadic)
// Every other typedef (the system's) is spelled as the type it names.

// Where an item is defined.
struct Origin {
  std::filesystem::path file;  // relative to the root: a .c file or a header
  int line = 0;
};

// A named type: struct, union, enum or typedef. Defined once, in the file that defines it
// (a type of a header belongs to that header, however many files include it).
struct TypeDecl {
  enum class Kind { struct_, union_, enum_, typedef_ } kind;
  // "point" for `struct point`, the typedef's name for a typedef; without a tag, as spelled
  // above. A struct, union or enum defined inside a struct is a TypeDecl of its own.
  std::string name;
  Origin origin;
  std::string c_text;  // the declaration as written
  struct Field {
    std::string name;
    std::string c_type;
  };
  std::vector<Field> fields;  // struct and union members
  std::vector<std::pair<std::string, long long>> enumerators;  // enums
  std::string aliased;  // typedefs: the type named; enums: their integer type ("unsigned int")
  std::vector<std::string> uses;  // names of the other TypeDecls it refers to
};

// An object-like macro whose value could be worked out (literals, other constants, casts,
// parentheses and arithmetic), or an enumerator.
struct Constant {
  std::string name;
  Origin origin;
  // "int", "unsigned long", "double", "const char *"; an enumerator: its enum ("enum color"),
  // or "int" for an enum without a name.
  std::string c_type;
  // As C spells the evaluated value: "42", "-1", "2.5", "\"v1\"" (integers in decimal; a
  // string's bytes that are not UTF-8 as octal escapes).
  std::string value;
};

// A variable defined at file scope (a definition; `extern` declarations are not globals).
struct Global {
  std::string id;  // as Function::id: the name, or "file.c:name" for a static one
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
  // Ids of the project's functions it calls or names (a function passed as a pointer too),
  // sorted, unique; itself when recursive. The lists below are sorted and unique as well.
  std::vector<std::string> callees;
  std::vector<std::string> types_used;  // names of TypeDecls in its signature and body
  std::vector<std::string> globals_used;    // Global::id
  std::vector<std::string> constants_used;  // Constant::name (macros and enumerators)
};

// What one source file gave: empty `error` when it was read; else why not, and none of its
// items: clang's first error ("parse.c:12: expected ';' after expression"), a file it includes
// that may not be read ("includes /dev/stdin, which is not a regular file", "includes
// /etc/passwd, which is outside the project and the system's include folders"), a bound it met
// ("took longer than 60 s to read", "needed more than 2 GiB to read"), or "clang crashed while
// reading it".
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

// What reading one file may cost, whatever it holds.
constexpr std::chrono::seconds READ_TIME_LIMIT{60};
constexpr std::uint64_t READ_MEMORY_LIMIT = std::uint64_t{2} << 30;
struct ReadLimits {
  std::chrono::seconds time = READ_TIME_LIMIT;  // processor time, and time on the clock
  std::uint64_t memory = READ_MEMORY_LIMIT;     // bytes of address space
};

// Reads every C source of `sources` with libclang, each file once, several at a time. Files
// of other languages are not read. Items are taken from the files under the root only (the
// system's headers give none); a type, constant or function of a header is listed once however
// many files include it. Never fails as a whole: a file that does not parse gets its error in
// `files`.
// Each file is read in a reading process (see file_reading.h) within `limits`, with /dev/null as
// its standard input once it has read what it is asked (so nothing ever reads ours). Its
// includes must be regular files under the root, the file's own include folders or the
// system's (/usr/include, /usr/local/include, /usr/lib); a file that includes anything else, or meets a bound, or whose reading crashes,
// gets the reason as its error, and the others are read all the same.
// `jobs`: files read at a time; 0: the number of cores.
Inventory read_inventory(const ProjectSources& sources, int jobs = 0,
                         const ReadLimits& limits = {});

}  // namespace tarnwick::project
