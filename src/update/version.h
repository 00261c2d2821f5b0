#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::update {

// A version text read as 1 to 4 numbers: trimmed, leading lowercase "v"s dropped, cut at the
// first "+" or "-", split at "."; none when any piece is not a plain u64 decimal.
std::optional<std::vector<std::uint64_t>> read_version(std::string_view text);

// <0, 0 or >0 as `a` is older, the same as, or newer than `b`; the shorter list counts as
// extended with zeros.
int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

}  // namespace tarnwick::update
