// One libFuzzer program; TARNWICK_FUZZ_TARGET names the check it runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tarnwick::fuzz::Check check = tarnwick::fuzz::checks().at(TARNWICK_FUZZ_TARGET);
  const auto broken = check(std::string_view(reinterpret_cast<const char*>(data), size));
  if (broken) {
    std::fprintf(stderr, "%s: %s\n", TARNWICK_FUZZ_TARGET, broken->c_str());
    std::abort();
  }
  return 0;
}
