// The inputs both programs get: boundary values first, then seeded random ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "behaviour/inputs.h"

namespace tarnwick::behaviour {
namespace {

CFunction function(std::vector<CType> params) {
  CFunction f;
  f.name = f.call = "f";
  for (CType& t : params) f.params.push_back({"p", std::move(t), {}});
  return f;
}
CType int_type(int bits, bool is_signed) {
  CType t;
  t.bits = bits;
  t.is_signed = is_signed;
  return t;
}

std::set<std::string> shown_first(const std::vector<Call>& calls, size_t param) {
  std::set<std::string> s;
  for (const Call& c : calls) s.insert(c[param].shown);
  return s;
}

TEST(Inputs, BoundariesComeFirstInCombinationThenTheBudgetIsFilled) {
  const CFunction f = function({int_type(32, false), int_type(8, true)});
  const std::vector<Call> calls = make_calls(f, 1000, 7);
  ASSERT_EQ(calls.size(), 1000u);
  // 4 unsigned boundaries by 7 signed ones, all of them, before any random value.
  std::set<std::pair<std::string, std::string>> first;
  for (size_t i = 0; i < 28; ++i) first.insert({calls[i][0].shown, calls[i][1].shown});
  EXPECT_EQ(first.size(), 28u);
  EXPECT_TRUE(first.count({"4294967295", "-128"}));
  EXPECT_TRUE(first.count({"4294967294", "127"}));
  EXPECT_TRUE(first.count({"0", "-127"}));
  // Random values stay in their type's range.
  for (const Call& c : calls) {
    const long long v = std::stoll(c[1].token);
    EXPECT_TRUE(v >= -128 && v <= 127) << v;
    EXPECT_LE(std::stoull(c[0].token), 4294967295ull);
  }
  // The same seed gives the same inputs; another seed others.
  EXPECT_EQ(make_calls(f, 1000, 7)[500][0].token, calls[500][0].token);
  size_t same = 0;
  const std::vector<Call> other = make_calls(f, 1000, 8);
  for (size_t i = 28; i < 1000; ++i) same += other[i][0].token == calls[i][0].token;
  EXPECT_LT(same, 100u);
}

TEST(Inputs, FloatsStringsAndArraysHaveTheirEdges) {
  CType dbl;
  dbl.kind = CType::Kind::floating;
  dbl.bits = 64;
  CType str;
  str.kind = CType::Kind::string;
  CType arr;
  arr.kind = CType::Kind::array;
  arr.element = std::make_shared<CType>(int_type(16, false));
  const std::vector<Call> calls = make_calls(function({dbl, str, arr}), 1000, 1);
  const std::set<std::string> floats = shown_first(calls, 0);
  for (const char* v : {"nan", "inf", "-inf", "-0.0", "0.0", "1.0", "-2.5"})
    EXPECT_TRUE(floats.count(v)) << v;
  const std::set<std::string> strings = shown_first(calls, 1);
  for (const char* v : {"\"\"", "\"a\"", "\"na\xC3\xAFve caf\xC3\xA9\""}) EXPECT_TRUE(strings.count(v)) << v;
  const std::set<std::string> arrays = shown_first(calls, 2);
  for (const char* v : {"[]", "[65535]", "[0]"}) EXPECT_TRUE(arrays.count(v)) << v;
  // An array travels as its length, then its elements.
  for (const Call& c : calls) {
    if (c[2].shown == "[65535]") {
      EXPECT_EQ(c[2].token, "1 65535");
    }
  }
  // Every string is its bytes in hex after an x, and never holds a NUL.
  for (const Call& c : calls) {
    ASSERT_EQ(c[1].token[0], 'x');
    for (size_t i = 1; i + 1 < c[1].token.size(); i += 2) EXPECT_NE(c[1].token.substr(i, 2), "00");
  }
}

// Bugs that live at sizes (sums that overflow from 23 bytes) and at the C's own literals (a
// parser that forgets "+") are within reach of every seed.
TEST(Inputs, LargeInputsTheCsLiteralsAndDigitStringsAreAmongTheCalls) {
  CType bytes;
  bytes.kind = CType::Kind::bytes;
  bytes.element = std::make_shared<CType>(int_type(8, false));
  CType arr;
  arr.kind = CType::Kind::array;
  arr.element = std::make_shared<CType>(int_type(32, true));
  Dictionary d;
  d.words = {"GET", "=", ";"};
  d.numbers = {4096};
  for (const std::uint64_t seed : {1ull, 2ull, 3ull}) {
    const std::vector<Call> calls = make_calls(function({bytes, arr, int_type(32, true)}), 1000, seed, d);
    size_t long_texts = 0, big_arrays = 0, high_bytes = 0, dictionary = 0, signs = 0, near = 0;
    for (const Call& c : calls) {
      const size_t text = (c[0].token.size() - 1) / 2;
      long_texts += text >= 1024;
      big_arrays += std::stoull(c[1].token.substr(0, c[1].token.find(' '))) >= 256;
      const std::string hex = c[0].token.substr(1);
      bool high = false;
      for (size_t i = 0; i + 1 < hex.size(); i += 2) high |= hex[i] >= '8';
      high_bytes += high;
      dictionary += c[0].shown.find("GET") != std::string::npos;
      signs += c[0].shown.find("+") != std::string::npos;
      near += std::llabs(std::stoll(c[2].token) - 4096) <= 1;
    }
    SCOPED_TRACE(seed);
    EXPECT_GE(long_texts, 20u);
    EXPECT_GE(big_arrays, 20u);
    EXPECT_GE(high_bytes, 20u);
    EXPECT_GE(dictionary, 20u);
    EXPECT_GE(signs, 5u);
    EXPECT_GE(near, 5u);
  }
}

TEST(Inputs, AFunctionWithoutParametersIsCalledOnce) {
  EXPECT_EQ(make_calls(function({}), 1000, 1).size(), 1u);
}

TEST(ShowFloat, ShortestTextThatReadsBack) {
  EXPECT_EQ(show_float(0.1, 64), "0.1");
  EXPECT_EQ(show_float(static_cast<float>(0.1), 32), "0.1");
  EXPECT_EQ(show_float(1e300, 64), "1e+300");
  EXPECT_EQ(show_float(-2.0, 64), "-2.0");
  EXPECT_EQ(show_float(-0.0, 64), "-0.0");
}

}  // namespace
}  // namespace tarnwick::behaviour
