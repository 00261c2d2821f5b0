#pragma once

// A project's C made of one loop of functions, for the runs of a group cut into units.

#include <string>

namespace tarnwick::testing {

// The C of a loop of `n` functions, each calling the next and the last the first: one strongly
// connected group, cut into several units.
inline std::string loop_of_functions(int n) {
  std::string c;
  for (int i = 0; i < n; ++i) c += "int f" + std::to_string(i) + "(int x);\n";
  for (int i = 0; i < n; ++i)
    c += "int f" + std::to_string(i) + "(int x) { return x <= 0 ? " + std::to_string(i) + " : f" +
         std::to_string((i + 1) % n) + "(x - 1) + 1; }\n";
  return c;
}

}  // namespace tarnwick::testing
