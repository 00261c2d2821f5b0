#pragma once

// Real files for tests: a private temporary folder, and whole-file reads and writes.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// Where the tests keep their files: TARNWICK_TEST_TMPDIR when set, else the system's
// temporary folder. Scratch crates refuse a folder below one that other users may write to
// (as /tmp is), so the test scripts point this at a private folder.
inline std::filesystem::path test_temp_root() {
  const char* root = std::getenv("TARNWICK_TEST_TMPDIR");
  if (root && *root) return root;
  return std::filesystem::temp_directory_path();
}

// A fresh owner-only folder under test_temp_root(), removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (test_temp_root() / "tarnwick-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& part) const { return path_ / part; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` as the whole file, creating missing folders; throws when it cannot.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in `dir`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarnwick::testing
