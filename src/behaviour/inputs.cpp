#include "behaviour/inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>

namespace tarnwick::behaviour {
namespace {

using Rng = std::mt19937_64;

std::string hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Signed values travel as their decimal; unsigned ones too, never below zero.
Arg integer_arg(const CType& t, std::int64_t value) {
  if (t.kind == CType::Kind::boolean) return {value ? "1" : "0", value ? "true" : "false"};
  if (t.is_signed) return {std::to_string(value), std::to_string(value)};
  const std::uint64_t u = static_cast<std::uint64_t>(value) &
                          (t.bits >= 64 ? ~0ull : ((1ull << t.bits) - 1));
  return {std::to_string(u), std::to_string(u)};
}

std::int64_t min_of(const CType& t) {
  if (!t.is_signed) return 0;
  return t.bits >= 64 ? std::numeric_limits<std::int64_t>::min() : -(1ll << (t.bits - 1));
}
// The largest value, as the bits of an int64 (for 64-bit unsigned, -1).
std::int64_t max_of(const CType& t) {
  if (t.bits >= 64) return t.is_signed ? std::numeric_limits<std::int64_t>::max() : -1;
  return t.is_signed ? (1ll << (t.bits - 1)) - 1 : static_cast<std::int64_t>((1ull << t.bits) - 1);
}

Arg float_arg(const CType& t, double value) {
  if (t.bits == 32) {
    const float f = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return {hex(bits), show_float(f, 32)};
  }
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return {hex(bits), show_float(value, 64)};
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Arg string_arg(const std::string& s) {
  std::string token = "x";
  for (unsigned char c : s) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", c);
    token += buf;
  }
  return {token, quoted(s)};
}

Arg array_arg(const std::vector<Arg>& elements) {
  Arg a{std::to_string(elements.size()), "["};
  for (size_t i = 0; i < elements.size(); ++i) {
    a.token += " " + elements[i].token;
    if (i < 8) a.shown += (i ? ", " : "") + elements[i].shown;
  }
  if (elements.size() > 8) a.shown += ", \u2026 " + std::to_string(elements.size()) + " in all";
  a.shown += "]";
  return a;
}

// The boundary values of a type the check passes by value.
std::vector<Arg> scalar_boundaries(const CType& t) {
  std::vector<Arg> out;
  if (t.kind == CType::Kind::floating) {
    const double big = t.bits == 32 ? std::numeric_limits<float>::max()
                                    : std::numeric_limits<double>::max();
    const double tiny = t.bits == 32 ? std::numeric_limits<float>::min()
                                     : std::numeric_limits<double>::min();
    for (double v : {0.0, -0.0, 1.0, -1.0, 0.5, -2.5, big, -big, tiny,
                     std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()})
      out.push_back(float_arg(t, v));
    return out;
  }
  if (t.kind == CType::Kind::boolean) return {integer_arg(t, 0), integer_arg(t, 1)};
  std::vector<std::int64_t> values;
  if (!t.enumerators.empty()) {
    values = t.enumerators;
    values.push_back(0);
  } else {
    const std::int64_t lo = min_of(t), hi = max_of(t);
    values = {0, 1, -1, lo, hi, lo + 1, hi - 1};
    if (!t.is_signed) values = {0, 1, hi, hi - 1};
  }
  std::set<std::string> seen;
  for (std::int64_t v : values) {
    Arg a = integer_arg(t, v);
    if (seen.insert(a.token).second) out.push_back(std::move(a));
  }
  return out;
}

std::vector<Arg> boundaries(const CType& t) {
  if (t.kind == CType::Kind::string) {
    std::string long_text;
    while (long_text.size() < 64) long_text += "abc ";
    return {string_arg(""), string_arg("a"), string_arg("Hello, world!"),
            string_arg("na\xC3\xAFve caf\xC3\xA9"), string_arg("\xE2\x82\xAC \xF0\x9D\x84\x9E"),
            string_arg(long_text)};
  }
  if (t.kind == CType::Kind::array) {
    const std::vector<Arg> elements = scalar_boundaries(*t.element);
    std::vector<Arg> out = {array_arg({})};
    for (const Arg& e : elements) out.push_back(array_arg({e}));
    out.push_back(array_arg(elements));
    return out;
  }
  return scalar_boundaries(t);
}

Arg random_scalar(const CType& t, Rng& rng) {
  if (t.kind == CType::Kind::boolean) return integer_arg(t, rng() & 1);
  if (t.kind == CType::Kind::floating) {
    switch (rng() % 3) {
      case 0: {  // any bit pattern: NaNs, subnormals and huge values among them
        const std::uint64_t bits = rng();
        double d;
        if (t.bits == 32) {
          const std::uint32_t b = static_cast<std::uint32_t>(bits);
          float f;
          std::memcpy(&f, &b, 4);
          d = f;
        } else {
          std::memcpy(&d, &bits, 8);
        }
        return float_arg(t, d);
      }
      case 1:  // everyday magnitudes
        return float_arg(t, std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
      default:  // halves and quarters, where rounding and truncation part ways
        return float_arg(t, static_cast<double>(static_cast<std::int64_t>(rng() % 4001) - 2000) / 4);
    }
  }
  if (!t.enumerators.empty()) return integer_arg(t, t.enumerators[rng() % t.enumerators.size()]);
  std::int64_t v;
  switch (rng() % 4) {
    case 0:
    case 1:
      v = static_cast<std::int64_t>(rng());  // anywhere in the range
      break;
    case 2:
      v = static_cast<std::int64_t>(rng() % 201) - 100;  // small
      break;
    default: {  // around a power of two
      const int shift = static_cast<int>(rng() % static_cast<std::uint64_t>(t.bits));
      v = static_cast<std::int64_t>((1ull << shift) + (rng() % 3)) - 1;
      if (t.is_signed && (rng() & 1)) v = -v;
    }
  }
  if (t.bits < 64) {
    // Into the type's range, as C converts it.
    const std::uint64_t mask = (1ull << t.bits) - 1;
    std::uint64_t u = static_cast<std::uint64_t>(v) & mask;
    if (t.is_signed && (u >> (t.bits - 1))) u |= ~mask;
    v = static_cast<std::int64_t>(u);
  }
  return integer_arg(t, v);
}

Arg random_arg(const CType& t, Rng& rng) {
  if (t.kind == CType::Kind::string) {
    static const char* const PIECES[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", " ", "\t"};
    std::string s;
    const size_t length = rng() % 25;
    for (size_t i = 0; i < length; ++i) {
      if (rng() % 8 == 0) s += PIECES[rng() % 5];
      else s += static_cast<char>(' ' + rng() % 95);
    }
    return string_arg(s);
  }
  if (t.kind == CType::Kind::array) {
    std::vector<Arg> elements(rng() % 17);
    for (Arg& e : elements) e = random_scalar(*t.element, rng);
    return array_arg(elements);
  }
  return random_scalar(t, rng);
}

}  // namespace

std::string show_float(double value, int bits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    const double back = std::strtod(buf, nullptr);
    if (bits == 32 ? static_cast<float>(back) == static_cast<float>(value) : back == value) break;
  }
  std::string s = buf;
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

std::vector<Call> make_calls(const CFunction& f, std::size_t budget, std::uint64_t seed) {
  if (f.params.empty()) return {Call{}};
  std::vector<std::vector<Arg>> edges;
  double product = 1;
  for (const CParam& p : f.params) {
    edges.push_back(boundaries(p.type));
    product *= static_cast<double>(edges.back().size());
  }
  // Each function draws from its own stream of the seed (FNV-1a of its name: the same on
  // every build).
  std::uint64_t stream = 1469598103934665603ull;
  for (unsigned char c : f.call) stream = (stream ^ c) * 1099511628211ull;
  Rng rng(seed ^ stream);
  std::vector<Call> calls;
  const size_t half = std::max<size_t>(1, budget / 2);
  if (product <= static_cast<double>(half)) {
    std::vector<size_t> digit(edges.size(), 0);
    for (;;) {
      Call c;
      for (size_t i = 0; i < edges.size(); ++i) c.push_back(edges[i][digit[i]]);
      calls.push_back(std::move(c));
      size_t i = 0;
      while (i < edges.size() && ++digit[i] == edges[i].size()) digit[i++] = 0;
      if (i == edges.size()) break;
    }
  } else {
    std::set<std::vector<size_t>> taken;
    const auto add = [&](std::vector<size_t> digit) {
      if (!taken.insert(digit).second) return;
      Call c;
      for (size_t i = 0; i < edges.size(); ++i) c.push_back(edges[i][digit[i]]);
      calls.push_back(std::move(c));
    };
    size_t longest = 0;
    for (const auto& e : edges) longest = std::max(longest, e.size());
    for (size_t k = 0; k < longest && calls.size() < half; ++k) {
      std::vector<size_t> digit;
      for (const auto& e : edges) digit.push_back(k % e.size());
      add(digit);
    }
    for (size_t tries = 0; calls.size() < half && tries < 20 * half; ++tries) {
      std::vector<size_t> digit;
      for (const auto& e : edges) digit.push_back(rng() % e.size());
      add(digit);
    }
  }
  while (calls.size() < budget) {
    Call c;
    for (const CParam& p : f.params) c.push_back(random_arg(p.type, rng));
    calls.push_back(std::move(c));
  }
  return calls;
}

}  // namespace tarnwick::behaviour
