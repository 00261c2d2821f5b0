// The reading process: reads the files of a project it is asked to, one after another, each
// within its bounds (see serve_reading), or with --source one source for the behaviour check.
#include <cstring>

#include "c/source.h"
#include "project/file_reading.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], tarnwick::c::SOURCE_OPTION) == 0)
    return tarnwick::c::serve_source_reading(argc, argv);
  return tarnwick::project::serve_reading();
}
