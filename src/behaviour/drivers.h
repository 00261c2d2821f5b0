#pragma once

#include <string>
#include <utility>
#include <vector>

#include "behaviour/signatures.h"

// The two small programs that call the same functions on the same inputs: one built from the
// original C or C++, one from the Rust translation. Both read a file of inputs, one call a
// line ("<id> <function> <argument tokens…>"), and print one result a line, in order:
//   <id> ok <integer>        <id> okf <hex bits of the value as a double>
//   <id> panic <hex text>    (Rust: the call panicked, with its message)
//   <id> ub <hex text>       (C: the call is undefined, with the sanitizer's words)
//   <id> crash <status>      <id> hang
// A worker process makes the calls; when a call crashes or hangs it, the program reports that
// call and starts a new worker for the rest.
namespace tarnwick::behaviour {

// Seconds one call may take before it counts as hanging.
inline constexpr int CALL_SECONDS = 2;
// The exit status the C driver's sanitizer ends a worker with.
inline constexpr int UB_EXIT = 77;
// The exit status a Rust worker ends with when an allocation is refused: the process met its
// memory limit.
inline constexpr int MEMORY_EXIT = 76;
// The status a call gets when no worker process could be started for it (`<id> crash
// no-process`): the run met its process limit.
inline constexpr const char* NO_PROCESS = "no-process";
// The status a call gets when the kernel killed it because its whole run met its memory bound.
inline constexpr const char* RUN_OUT_OF_MEMORY = "run-out-of-memory";

// The C driver for `functions` (their index in the inputs is their place here), including the
// original source from `original`.
std::string c_driver(const std::vector<CFunction>& functions, const std::string& original);

struct RustDriver {
  std::string code;
  std::vector<std::pair<int, int>> lines;  // per function: the first and last line of its call
};

// The Rust driver for `functions`, each called through the crate's function named in `names`.
RustDriver rust_driver(const std::vector<CFunction>& functions,
                       const std::vector<std::string>& names);

}  // namespace tarnwick::behaviour
