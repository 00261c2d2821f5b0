/*
 * Checks how version text is parsed into a list of numbers and how two such lists are ordered. The
 * first test feeds a table of texts to read_version and compares the whole optional, so a rejected
 * text has to give nullopt rather than an empty list. The second passes pairs of texts through
 * read_version and hands the results to compare_versions, so it relies on parsing as well.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::update {
namespace {

using Version = std::vector<std::uint64_t>;
// Largest number one part can hold. The table accepts it and refuses the next one,
// 18446744073709551616, so an overflow has to be detected instead of wrapping to 0.
constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(ReadVersion, ReadsOneToFourPlainNumbers) {
  // Dots after the first '-' or '+' do not count as parts: "1.2-rc+x.y.z.w.v" gives {1, 2}, while
  // "1.2.3.4.5" has one part too many.
  const struct {
    std::string text;
    std::optional<Version> expected;
  } cases[] = {
      {"v1.2", Version{1, 2}},
      {"vvv1.2", Version{1, 2}},
      {"1.2.3-beta.1", Version{1, 2, 3}},
      {"1.2.3+build.7", Version{1, 2, 3}},
      {"1.2+meta-x", Version{1, 2}},
      {"1.2-rc+x.y.z.w.v", Version{1, 2}},
      {"0.1.1", Version{0, 1, 1}},
      {"7", Version{7}},
      {"1.2.3.4", Version{1, 2, 3, 4}},
      {"00.010", Version{0, 10}},
      {" 1.2\t\n", Version{1, 2}},
      {"\xC2\xA0v1.2\xE3\x80\x80", Version{1, 2}},  // Unicode blanks are trimmed too
      {"18446744073709551615", Version{MAX}},
      {"1.18446744073709551615", Version{1, MAX}},
      {"1.2.3.4.5", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.", std::nullopt},
      {".1", std::nullopt},
      {"V1.2", std::nullopt},
      {"v 1.2", std::nullopt},
      {"1.v2", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"v", std::nullopt},
      {"-1.2", std::nullopt},
      {"+1", std::nullopt},
      {"1.2a", std::nullopt},
      {"1. 2", std::nullopt},
      {"\xD9\xA1.\xD9\xA2", std::nullopt},  // Arabic-Indic digits are not ASCII digits
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1.184467440737095516150", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\"");
    EXPECT_EQ(read_version(c.text), c.expected);
  }
}

TEST(CompareVersions, ShorterListCountsAsZeroExtended) {
  const struct {
    std::string a, b;
    int sign;
  } cases[] = {
      {"0.1.10", "0.1.9", 1},     {"0.1.1", "0.1.1.0", 0},
      {"0.1.1.1", "0.1.1", 1},    {"0.1.1", "0.1.2", -1},
      {"1", "0.9.9.9", 1},        {"1", "1.0.0.0", 0},
      {"0.2", "0.1.99", 1},       {"v0.1.1", "0.1.1", 0},
      {"0.1.1-rc.2", "0.1.1", 0}, {"18446744073709551615", "18446744073709551614", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const auto a = read_version(c.a);
    const auto b = read_version(c.b);
    ASSERT_TRUE(a && b);
    // Reduces a result to -1, 0 or 1, so compare_versions is free to return other magnitudes.
    const auto sign = [](int x) { return (x > 0) - (x < 0); };
    EXPECT_EQ(sign(compare_versions(*a, *b)), c.sign);
    EXPECT_EQ(sign(compare_versions(*b, *a)), -c.sign);
  }
}

}  // namespace
}  // namespace tarnwick::update
