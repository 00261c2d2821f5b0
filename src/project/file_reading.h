#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "c/source.h"
#include "project/inventory.h"

// The reading of C files behind read_inventory: one file at a time with libclang, and many in
// reading processes of their own (READER_PROGRAM), each file within its bounds, so that no file
// can hold us up or take our memory.
namespace tarnwick::project {

// Everything one source file's translation unit gave, or why it could not be read.
struct FileItems {
  std::string error;
  std::vector<TypeDecl> types;
  std::vector<Constant> constants;
  std::vector<Global> globals;
  std::vector<Function> functions;
};

// libclang, ready to read one file after another on the thread that made it.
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

// The reading program read_inventory starts (c/source.h).
using c::READER_PROGRAM;

// Reads `files` (indices into `sources.files`) in reading processes, `jobs` at a time, each
// process the files of its share in turn, so libclang is loaded once per process, not once per
// file. A process that ends in the middle of a file gives that file the reason, and another
// takes the files left of its share. One result per file, in their order.
std::vector<FileItems> read_in_processes(const ProjectSources& sources,
                                         const std::vector<size_t>& files, size_t jobs,
                                         const ReadLimits& limits);

// The reading process's side: reads what it is asked on standard input, then each file named
// there in turn, writing on standard output the file's place in the request as it begins it and
// then its items. A file that meets a bound ends the process. Its exit status.
int serve_reading();

}  // namespace tarnwick::project
