#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "c/types.h"
#include "platform/process.h"

// One C or C++ source as the behaviour check reads it: the functions it defines, with the
// structs and enums their signatures name, and the literals of their bodies. Read with libclang
// in a reading process of its own (the inventory's program), within bounds, so that no source
// can hold us up or take our memory.
namespace tarnwick::c {

// Types here name no typedef: each is read as the type it names, but a struct, union or enum
// without a tag, which goes by its typedef's name (`tagged` false). A C++ reference or any type
// the model does not take apart is Kind::other (TypeText below says how it is written).
struct Record {
  std::string name;  // Type::name of the struct or union
  bool is_union = false;
  bool plain = true;  // no methods, constructors, destructor or bases (C++)
  struct Field {
    std::string name;
    Type type;
  };
  std::vector<Field> fields;
};

struct Enum {
  std::string name;    // Type::name of the enum
  bool fixed = false;  // the source fixes its integer type (C++, C23): `integer`
  Type integer;
  std::vector<std::int64_t> values;
};

// A type and how the source writes it ("const std::string &", "union bits *").
struct TypeText {
  Type type;
  std::string written;
};

struct SourceFunction {
  std::string name;
  std::string scope;  // the namespaces around it: "geom::"; empty at the top
  TypeText result;
  struct Param {
    std::string name;
    TypeText type;
    bool moved = false;  // the body indexes it or moves it: `p[i]`, `p + 1`, `p++`, `p += n`
    // The elements the body indexes when constants bound every index (c/extent.h); 0: unknown.
    long long extent = 0;
    // Untyped memory (`void *`) only: the struct or union the body sees it as, by a cast
    // (`(S *)p`), by passing it where an `S *` is taken or a function read before sees its
    // parameter as one, or by passing it followed by `sizeof(S)`; else without a name.
    Type view;
    // A pointer to a pointer only (`T **`): the body assigns the pointer it points to
    // (`*p = made;`, `p[0] = made;`), as a function that hands back what it made does.
    bool sets_target = false;
  };
  std::vector<Param> params;
  bool variadic = false;
};

struct Source {
  bool cplusplus = false;
  // Defined in the main file, static ones too, outside unnamed namespaces, in order.
  std::vector<SourceFunction> functions;
  std::vector<Record> records;  // the structs and unions the functions' types name, defined
  std::vector<Enum> enums;
  // The literals of the bodies of the main file's functions, in order, each once: characters
  // and strings (up to a NUL), and integers.
  std::vector<std::string> words;
  std::vector<std::int64_t> numbers;
};

// What reading one file may cost, whatever it holds.
constexpr std::chrono::seconds READ_TIME_LIMIT{60};
constexpr std::uint64_t READ_MEMORY_LIMIT = std::uint64_t{2} << 30;

// Reads `source` with libclang as C (gnu17) and, when it is not C, as C++ (gnu++17); `args`
// (its -I, -D, -U and -std) after those, a -std only for its own language. Fails with the
// front end's first error as C when it is neither. In this process: what the reading process
// runs.
Result<Source> read_source_here(const std::filesystem::path& source,
                                const std::vector<std::string>& args);

// The same in a reading process of its own, within `time` (processor time, and time on the
// clock) and `memory` (bytes of address space) as the inventory's files are: a source that meets
// a bound or crashes the reader fails with why ("needed more than 2 GiB to read").
Result<Source> read_source(const std::filesystem::path& source,
                           const std::vector<std::string>& args,
                           std::chrono::seconds time = READ_TIME_LIMIT,
                           std::uint64_t memory = READ_MEMORY_LIMIT);

// The reading process's side of read_source: reads the source named in `argv` (after the
// option that chose this), writes what it gave on standard output. Its exit status.
int serve_source_reading(int argc, char** argv);

// The option of the reading program that has it read one source for the check.
inline constexpr const char* SOURCE_OPTION = "--source";

// ---- The reading processes, the inventory's and the check's

// The reading program, a program of its own (src/project/reader_main.cpp) so that it starts
// afresh in any process, whatever that process's threads hold.
inline constexpr const char* READER_PROGRAM = "tarnwick-read-c";

// How a reading process ends when an allocation failed and it could tell.
inline constexpr int READING_OUT_OF_MEMORY = 3;

// The reading program, and the environment it runs in: ours, with libclang on the process's one
// thread and without the crash recovery that would carry on after a crash, so the process ends
// and its end says why.
struct ReaderProgram {
  ReaderProgram();
  std::optional<std::filesystem::path> program;  // none when it is not installed
  std::vector<std::string> env;
};

// Why a reading process that read within `time` and `memory` ended in the middle of a file:
// "took longer than 60 s to read", "needed more than 2 GiB to read", "clang crashed while
// reading it".
std::string reading_ended(const platform::ProcessResult& r, std::chrono::seconds time,
                          std::uint64_t memory);

}  // namespace tarnwick::c
