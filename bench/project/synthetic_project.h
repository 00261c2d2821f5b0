#pragma once

// A synthetic project for the run benchmarks, and what a scripted model answers for it.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace tarnwick::bench {

inline constexpr auto MODEL_DELAY = std::chrono::milliseconds(200);
inline constexpr int FILES = 10;

// The C of function `i`: it calls the function ten before it, so the units form ten chains
// that can run side by side.
inline std::string c_function(int i) {
  return "int f" + std::to_string(i) + "(int x) {\n  return " +
         (i >= FILES ? "f" + std::to_string(i - FILES) + "(x) + 1" : std::string("x + 1")) +
         ";\n}\n";
}

// `units` functions in FILES files in `src`: f(i) calls f(i - 10), in the same file, above it.
inline void write_synthetic_project(const std::filesystem::path& src, int units) {
  std::vector<std::string> files(FILES);
  for (int i = 0; i < units; ++i) files[i % FILES] += c_function(i) + "\n";
  for (int f = 0; f < FILES; ++f)
    testing::write_file(src / ("file" + std::to_string(f) + ".c"), files[f]);
}

// The functions of the request with a body that compiles, whatever the signature says.
inline std::string answer_for(const std::string& user) {
  const std::string start = "Keep these signatures exactly:\n\n```rust\n";
  const size_t at = user.find(start);
  if (at == std::string::npos)  // the single-file loop's request: the whole crate
    return "```rust\npub fn f0(x: i32) -> i32 {\n    x.wrapping_add(1)\n}\n```";
  const size_t end = user.find("\n```", at + start.size());
  std::string rust;
  std::string block = user.substr(at + start.size(), end - at - start.size());
  size_t pos = 0;
  while (pos < block.size()) {
    size_t nl = block.find('\n', pos);
    if (nl == std::string::npos) nl = block.size();
    std::string sig = block.substr(pos, nl - pos);
    pos = nl + 1;
    while (!sig.empty() && sig.back() == ';') sig.pop_back();
    if (!sig.empty()) rust += sig + " {\n    panic!()\n}\n";
  }
  return "```rust\n" + rust + "```";
}

}  // namespace tarnwick::bench
