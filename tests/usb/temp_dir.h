#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace tarnwick::usb::testing {

using tarnwick::testing::TempDir;
using tarnwick::testing::write_file;

// The names in `dir` that are in `wanted`, in the order the folder lists them.
inline std::vector<std::string> in_listing_order(const std::filesystem::path& dir,
                                                 const std::set<std::string>& wanted) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().native();
    if (wanted.contains(name)) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace tarnwick::usb::testing
