#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "c/initializer.h"
#include "c/param_use.h"
#include "c/source.h"
#include "c/types.h"
#include "project/sources.h"

// What a project's C holds, as its compiler's front end reads it: per file its types, constants,
// globals and functions, with who calls whom and which types each uses.
namespace tarnwick::project {

// The items' types are c::Type (src/c/types.h): c::spelling gives C's spelling of each, and
// a type of the project (a typedef, a struct, union or enum) is named as the TypeDecl's name.

// Where an item is defined.
struct Origin {
  std::filesystem::path file;  // relative to the root: a .c file or a header
  int line = 0;
};

// A named type: struct, union, enum or typedef. Defined once, in the file that defines it
// (a type of a header belongs to that header, however many files include it).
struct TypeDecl {
  enum class Kind { struct_, union_, enum_, typedef_ } kind;
  // "point" for `struct point`, the typedef's name for a typedef; a struct, union or enum
  // without a tag by the typedef that names it, or as "struct_field" for a field's, or as
  // "struct_anon_1" for an anonymous member's (Field::anonymous). A struct, union or enum defined
  // inside a struct is a TypeDecl of its own.
  std::string name;
  Origin origin;
  std::string c_text;  // the declaration as written
  struct Field {
    std::string name;
    c::Type type;
    long long offset = -1;  // in bits from the record's start; -1 where C gives none
    // Its layout as clang computes it for this platform: a bit-field's width (-1 for other
    // fields; C's unnamed bit-fields are fields without a name), and the size and alignment of
    // its type in bytes (a flexible array member: size 0, its element's alignment); -1 when C
    // gives none.
    int bit_width = -1;
    long long size = -1;
    long long align = -1;
    // C11's anonymous struct or union member (`union { int a; float b; };`): a field named
    // "anon_N" (the record's N-th such member) of a type of its own named "<record>_anon_N",
    // whose members the C names as the record's own.
    bool anonymous = false;
  };
  std::vector<Field> fields;  // struct and union members
  std::vector<std::pair<std::string, long long>> enumerators;  // enums
  c::Type aliased;  // typedefs: the type named; enums: their integer type ("unsigned int")
  std::vector<std::string> uses;  // names of the other TypeDecls it refers to
  // Structs and unions: the size and alignment clang computes for this platform, in bytes, with
  // every packed and aligned attribute and #pragma pack applied; -1 when C gives none.
  long long size = -1;
  long long align = -1;
};

// An object-like macro whose value could be worked out (literals, other constants, casts,
// parentheses and arithmetic), or an enumerator.
struct Constant {
  std::string name;
  Origin origin;
  // int, unsigned long, double, const char *; an enumerator: its enum (enum color), or int
  // for an enum without a name.
  c::Type type;
  // As C spells the evaluated value: "42", "-1", "2.5", "\"v1\"" (integers in decimal; a
  // string's bytes that are not UTF-8 as octal escapes).
  std::string value;
};

// A variable defined at file scope (a definition; `extern` declarations are not globals).
struct Global {
  std::string id;  // as Function::id: the name, or "file.c:name" for a static one
  std::string name;
  Origin origin;
  c::Type type;
  bool is_static = false;
  bool is_const = false;
  std::string initializer;  // as written; empty when none
  std::vector<std::string> uses;  // type names
  // The initializer as the compiler worked it out, shaped as `type` (c/initializer.h); zero
  // when there is none.
  c::Value value;
  // The whole declaration as written, comments before it included: what the model is given
  // where the value cannot be carried over.
  std::string c_text;
};

struct Function {
  // Unique in the project: the name for external functions, "file.c:name" for static ones and
  // for an external name that more than one file defines (two programs' `main`), so functions
  // of the same name in two files stay distinct.
  std::string id;
  std::string name;
  Origin origin;
  bool is_static = false;
  c::Type result;
  struct Param {
    std::string name;
    c::Type type;  // a parameter declared as an array: the pointer it is
    c::PointerUse use;  // how the body uses it, when it is a pointer to data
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
  // Global::id of the globals its body writes (c::globals_written), sorted, unique.
  std::vector<std::string> globals_written;
  // Names of the project's function-like macros (Macro::name) its body expands, sorted, unique.
  std::vector<std::string> macros_used;
};

// A function-like macro the project defines: what the code that expands it stands for.
struct Macro {
  std::string name;
  Origin origin;
  // The definition as written from its `#`, continuation lines joined as they are written:
  // "#define put_short(s, w) { put_byte(s, (w) & 0xff); put_byte(s, (w) >> 8); }".
  std::string c_text;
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
  std::vector<Macro> macros;  // function-like ones, each once (by file and name), as first read
  // Ids of the functions the project names as values (callbacks), sorted, unique; and its
  // calls that pass one thing as two pointer arguments.
  std::vector<std::string> callbacks;
  std::vector<c::SameArgument> same_arguments;
  // Each callback's type as a value (a function type), by id: those outside the project too.
  std::map<std::string, c::Type> callback_types;
};

// What reading one file may cost, whatever it holds (c/source.h).
using c::READ_MEMORY_LIMIT;
using c::READ_TIME_LIMIT;
struct ReadLimits {
  std::chrono::seconds time = READ_TIME_LIMIT;  // processor time, and time on the clock
  std::uint64_t memory = READ_MEMORY_LIMIT;     // bytes of address space
};

// Everything one source file's translation unit gave, or why it could not be read.
struct FileItems {
  std::string error;
  std::vector<TypeDecl> types;
  std::vector<Constant> constants;
  std::vector<Global> globals;
  std::vector<Function> functions;
  std::vector<Macro> macros;  // function-like ones defined under the root
  // Functions named as values (callbacks) and calls passing one thing twice (c/param_use.h).
  std::vector<std::string> callbacks;
  std::vector<c::SameArgument> same_arguments;
  std::vector<std::pair<std::string, c::Type>> callback_types;  // by id, as Inventory's
};

// libclang, ready to read one file after another on the thread that made it: what each
// reading process runs.
class FileReader {
 public:
  FileReader();
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads `source`, one of `sources`: its includes must be regular files under the root, its own
  // include folders or the system's; else, or when it does not parse, `error` says why.
  FileItems read(const ProjectSources& sources, const SourceFile& source);

 private:
  void* index_;  // libclang's CXIndex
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
