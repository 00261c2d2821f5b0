#include "update/version.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace tarnwick::update {

std::optional<std::vector<std::uint64_t>> read_version(std::string_view text) {
  std::string_view rest = trim(text);
  while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of("+-"));

  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = rest.find('.');
    const std::string_view piece = rest.substr(0, dot);
    if (piece.empty() || parts.size() == 4) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    rest.remove_prefix(dot + 1);
  }
}

int compare_versions(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace tarnwick::update
