#pragma once

#include <string>
#include <vector>

#include "behaviour/inputs.h"
#include "behaviour/report.h"
#include "behaviour/signatures.h"

// How the check turns a file's functions into what it calls: a function alone, or a call
// sequence over a context struct or a handle that several functions share.
namespace tarnwick::behaviour {

// One function the check calls, or one call sequence, through the check's stages.
struct Checked {
  CFunction function;
  std::string rust_name;  // what the Rust driver calls; empty for a sequence
  size_t place = 0;       // its line in the report
  std::vector<Call> calls;
  std::vector<std::string> ids;  // each call's number in the inputs
  bool included = true;          // in the Rust driver; else `why` says why not
  std::string why;
};

// Whether `f` ends the life of a handle: it returns nothing or a plain value (a status), takes
// only the struct's pointer, and its name says so (`stack_free`, `destroy_parser`).
bool frees_handle(const CFunction& f);

// Whether `f` takes first the state the handle `tag` holds in a field the Rust has too
// (`LZ4_stream_t_internal *`, inside `LZ4_stream_u`): a sequence on that handle hands it the
// field.
bool takes_state_inside(const CFunction& f, const std::string& tag);

// Functions that take the same context struct first and include one that sets it up: one
// call sequence each, made of them, which replaces them in `checked`.
void group_sequences(std::vector<Checked>& checked);

// Handle APIs: a function that returns a pointer to a struct and takes no handle makes one;
// the functions that take that struct's pointer first use it, and one named for it frees it.
// Each handle's functions become one call sequence: make, use any number of times, the
// finishing calls, free. They replace their functions in `checked`; a function with a handle
// that fits no sequence gets its line, with the reason, in the answer.
std::vector<FunctionReport> group_handles(std::vector<Checked>& checked);

}  // namespace tarnwick::behaviour
