#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "c/source.h"
#include "project/inventory.h"

// The reading of C files behind read_inventory in reading processes of their own
// (READER_PROGRAM), each file within its bounds, so that no file can hold us up or take our
// memory; each process reads its files one at a time with a FileReader (inventory.h).
namespace tarnwick::project {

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
