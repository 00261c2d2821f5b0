// The inventory's reading process: reads the files it is asked to, one after another, each
// within its bounds (see serve_reading).
#include "project/file_reading.h"

int main() { return tarnwick::project::serve_reading(); }
