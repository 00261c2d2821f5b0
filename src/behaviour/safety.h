#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How much of a translation steps outside safe Rust, and what clippy says of it.
namespace tarnwick::behaviour {

struct Unsafety {
  int unsafe_blocks = 0;
  int unsafe_functions = 0;
  int raw_pointer_types = 0;
  int static_muts = 0;
  int transmutes = 0;
  // Bodies not translated yet: calls of `todo!` and `unimplemented!`.
  int todos = 0;
  int unimplementeds = 0;
};

// Counted in the code itself: comments and strings do not count.
Unsafety count_unsafety(std::string_view rust);

// "Safety: 2 unsafe blocks, 1 raw pointer type…", or that there is none; then, when there are
// any, the `todo!` and `unimplemented!` calls still to translate.
std::string unsafety_line(const Unsafety& u);

struct ClippyFindings {
  int warnings = 0;
  std::vector<std::pair<std::string, int>> most_frequent;  // up to three lints, most first
};

// The warnings in `cargo clippy --message-format=json` output. Pure.
ClippyFindings read_clippy(std::string_view json_lines);

// "clippy: 3 warnings — needless_range_loop (2), manual_memcpy (1)", or none.
std::string clippy_line(const ClippyFindings& c);

}  // namespace tarnwick::behaviour
