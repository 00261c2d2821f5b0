#pragma once

// The fixed parts of the two drivers (drivers.h): reading the inputs, printing the results and
// running each call in a worker process. Each holds markers the driver's builder replaces:
// @CALL_SECONDS@, @UB_EXIT@ or @MEMORY_EXIT@, @NO_PROCESS@; the Rust's also @CALLS@ (the match
// arms) and @FUNCTIONS@ (the functions that make each call).
namespace tarnwick::behaviour {

// The C driver's, which compiles as C and as C++; the Rust driver's.
extern const char* const C_SUPPORT;
extern const char* const RUST_SUPPORT;

}  // namespace tarnwick::behaviour
