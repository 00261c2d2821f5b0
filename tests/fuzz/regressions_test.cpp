// The fuzz targets' kept inputs, replayed through the same checks, and the inputs that once
// broke something, with the outcome they must have now.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/commands.h"
#include "app/page_request.h"
#include "checks.h"
#include "platform/mounts.h"

namespace tarnwick::fuzz {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, EveryKeptInputKeepsTheProperties) {
  const fs::path dir = fs::path(TARNWICK_FUZZ_CORPUS) / GetParam();
  const Check check = checks().at(GetParam());
  std::size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const Broken broken = check(read_bytes(entry.path()));
    EXPECT_FALSE(broken) << entry.path().filename() << ": " << *broken;
    ++seen;
  }
  EXPECT_GT(seen, 0u) << "no kept inputs in " << dir;
}

INSTANTIATE_TEST_SUITE_P(Targets, Corpus,
                         ::testing::Values("extract_rust", "model_reply", "update_reply", "version",
                                           "mountinfo", "page_request", "draft_guard"),
                         [](const auto& info) { return info.param; });

// Found by the fuzzer: a NUL byte in a mount point, raw or escaped, made a root that the
// system would read only up to the NUL.
TEST(Findings, MountPointHoldingNulIsNoDriveRoot) {
  using std::string_literals::operator""s;
  EXPECT_TRUE(
      platform::parse_drive_roots("1 2 3 4 /media/stick\\000/x rw - vfat /dev/sdb1 rw\n").empty());
  EXPECT_TRUE(platform::parse_drive_roots("1 2 3 4 /media/\0x rw - vfat /dev/sdb1 rw\n"s).empty());
  EXPECT_EQ(platform::parse_drive_roots("1 2 3 4 /media/stick rw - vfat /dev/sdb1 rw\n"),
            std::set<std::string>{"/media/stick"});
}

// A page request whose arguments nest a million levels deep is read (and the command then
// rejected or run) without copying the nesting, which overflowed the stack.
TEST(Findings, DeeplyNestedArgumentsDoNotOverflowTheStack) {
  const std::size_t depth = 1'000'000;
  const std::string text =
      R"({"command":"save_key","args":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  const std::optional<PageRequest> request = read_page_request(text);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->command, "save_key");
  const auto prepared = prepare_call(command_table(), request->command, request->args);
  ASSERT_TRUE(std::holds_alternative<std::string>(prepared));
  EXPECT_EQ(std::get<std::string>(prepared), "Missing argument key for command save_key");
}

}  // namespace
}  // namespace tarnwick::fuzz
