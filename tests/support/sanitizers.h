#pragma once

// Whether this build's allocator is a sanitizer's. Such an allocator reports an allocation that
// fails under an address-space bound and ends the process, and a sanitizer run counts every
// report as a failure: tests that make allocations fail on purpose run without one.
namespace tarnwick::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZER_ALLOCATOR = true;
#else
constexpr bool SANITIZER_ALLOCATOR = false;
#endif

}  // namespace tarnwick::testing
