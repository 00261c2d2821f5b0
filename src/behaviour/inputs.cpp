/*
 * Builds the argument lists that a checked function or call sequence is run with, each argument
 * held twice, as a token for the drivers and as text for the report. make_calls takes boundary
 * values from boundary_args first and then fills the budget from random_arg; both choose by the
 * kind of the type and end in the small builders that write token and text together. Sequences
 * take a path of their own through make_sequences, which packs a whole run of calls into one
 * argument. All randomness comes from one generator passed by reference, so adding, dropping or
 * reordering a draw changes every later input of that function for the same seed.
 */
#include "behaviour/inputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "base/text.h"

namespace tarnwick::behaviour {
namespace {

using Rng = std::mt19937_64;

// Lowercase, with neither prefix nor padding, so zero is "0" and the bits of 1.0f are "3f800000".
std::string hex(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Signed values travel as their decimal; unsigned ones too, never below zero.
Arg integer_arg(const CType& t, std::int64_t value) {
  if (t.kind == CType::Kind::boolean) return {value ? "1" : "0", value ? "true" : "false"};
  if (t.is_signed) return {std::to_string(value), std::to_string(value)};
  // Masking to the type's width turns a negative into the value C would store: -1 in 8 bits
  // becomes 255. The 64-bit case is apart because shifting a 64-bit value by 64 is undefined.
  const std::uint64_t u = static_cast<std::uint64_t>(value) &
                          (t.bits >= 64 ? ~0ull : ((1ull << t.bits) - 1));
  return {std::to_string(u), std::to_string(u)};
}

std::int64_t min_of(const CType& t) {
  if (!t.is_signed) return 0;
  // For 8 bits this is -(1 << 7), or -128. At 64 bits the positive 2^63 does not fit an int64, so
  // the limit is taken from the library.
  return t.bits >= 64 ? std::numeric_limits<std::int64_t>::min() : -(1ll << (t.bits - 1));
}
// The largest value, as the bits of an int64 (for 64-bit unsigned, -1).
std::int64_t max_of(const CType& t) {
  // The -1 stands for all bits set; integer_arg casts it back to 18446744073709551615. Code that
  // compares this result as a signed number would get the order wrong.
  if (t.bits >= 64) return t.is_signed ? std::numeric_limits<std::int64_t>::max() : -1;
  return t.is_signed ? (1ll << (t.bits - 1)) - 1 : static_cast<std::int64_t>((1ull << t.bits) - 1);
}

Arg float_arg(const CType& t, double value) {
  if (t.bits == 32) {
    // The value is narrowed before its bits are taken, so the token holds the exact float that the
    // report's text is made from.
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
  return "\"" + literal_body(s, Literal::rust, false) + "\"";
}

// The leading "x" keeps an empty string visible as a token, since tokens are parted by blanks; "é"
// becomes "xc3a9". The loop reads unsigned chars because a negative char would index outside
// DIGITS.
Arg string_arg(const std::string& s) {
  static const char* const DIGITS = "0123456789abcdef";
  std::string token = "x";
  token.reserve(1 + 2 * s.size());
  for (unsigned char c : s) {
    token += DIGITS[c >> 4];
    token += DIGITS[c & 15];
  }
  return {token, quoted(s)};
}

// The elements 1, 2 and 3 give the token "3 1 2 3" and the text "[1, 2, 3]". The token carries
// every element, while the text stops after eight and adds the total.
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
    // min() of a floating type is its smallest positive normal value, not its lowest one; the
    // lowest is covered by -big.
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
    // Zero is tried even where no enumerator has that value; if one does, the set below drops the
    // repeat.
    values.push_back(0);
  } else {
    const std::int64_t lo = min_of(t), hi = max_of(t);
    // Adding to lo and subtracting from hi stays in range for every width. For a 64-bit unsigned
    // type hi is -1, so hi - 1 is -2, which integer_arg prints as 18446744073709551614.
    values = {0, 1, -1, lo, hi, lo + 1, hi - 1};
    if (!t.is_signed) values = {0, 1, hi, hi - 1};
  }
  // Duplicates are found by token, after conversion to the type, so two values that become the
  // same argument count once and the first keeps its place.
  std::set<std::string> seen;
  for (std::int64_t v : values) {
    Arg a = integer_arg(t, v);
    if (seen.insert(a.token).second) out.push_back(std::move(a));
  }
  return out;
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
        // Draws from -500 to 500 in steps of 0.25. The cast to a signed type comes before the
        // subtraction, which would otherwise wrap for draws under 2000.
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
    default: {  // around a power of two; wrapping, as 2^63 does in 64 bits
      const int shift = static_cast<int>(rng() % static_cast<std::uint64_t>(t.bits));
      // Gives the power of two or a neighbour: a shift of 4 yields 15, 16 or 17. The shift is
      // below the type's width, so it is always defined for types of up to 64 bits.
      std::uint64_t u = (1ull << shift) + (rng() % 3) - 1;
      if (t.is_signed && (rng() & 1)) u = 0 - u;
      v = static_cast<std::int64_t>(u);
    }
  }
  if (t.bits < 64) {
    // Into the type's range, as C converts it.
    const std::uint64_t mask = (1ull << t.bits) - 1;
    // In a signed 8-bit type 200 is 0xC8; its top bit is set, so the bits above are filled in and
    // it becomes -56.
    std::uint64_t u = static_cast<std::uint64_t>(v) & mask;
    if (t.is_signed && (u >> (t.bits - 1))) u |= ~mask;
    v = static_cast<std::int64_t>(u);
  }
  return integer_arg(t, v);
}

// Bytes as the report shows them: printable ASCII as is, the rest escaped, the first 96.
std::string quoted_bytes(const std::string& s) {
  const std::string shown = "b\"" + literal_body(s.substr(0, 96), Literal::rust, true);
  // The closing quote comes after the ellipsis when the bytes are cut, and the full length follows
  // it.
  return s.size() > 96 ? shown + "\u2026\" (" + std::to_string(s.size()) + " bytes)" : shown + "\"";
}

Arg bytes_arg(const std::string& s) {
  Arg a = string_arg(s);
  a.shown = quoted_bytes(s);
  return a;
}

// A long text stays whole in its token and is cut short where the report shows it.
Arg text_arg(const std::string& s) {
  Arg a = string_arg(s);
  if (s.size() > 96) {
    // The loop steps back while the byte at the cut is a UTF-8 continuation byte, so no character
    // is split: with a two-byte character at 79 and 80 the cut moves to 79 and leaves it out
    // whole.
    size_t cut = 80;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    a.shown = quoted(s.substr(0, cut)) + "\u2026 (" + std::to_string(s.size()) + " bytes)";
  }
  return a;
}

// Digit strings a number parser must handle: signs, blanks before, too many digits.
const std::vector<std::string>& digit_strings() {
  static const std::vector<std::string> v = {
      "0", "+1", "-1", "42", " 42", "\t-7", "  +13", "-0", "+", "-", " ", "007", "12abc",
      "0x1A", "1e5", "3.25", "2147483647", "2147483648", "-2147483648", "-2147483649",
      "4294967295", "4294967296", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
      "18446744073709551616", "99999999999999999999999999"};
  return v;
}

std::string random_digits(Rng& rng) {
  static const char* const BLANKS[] = {"", "", "", " ", "\t", "  ", "\n "};
  static const char* const SIGNS[] = {"", "", "+", "-"};
  std::string s = BLANKS[rng() % 7];
  s += SIGNS[rng() % 4];
  // One string in four has 9 to 22 digits, enough to pass the 32-bit limits and, at the longest,
  // the 64-bit ones; the others have 1 to 6.
  const size_t digits = rng() % 4 == 0 ? 9 + rng() % 14 : 1 + rng() % 6;
  for (size_t i = 0; i < digits; ++i) s += static_cast<char>('0' + rng() % 10);
  if (rng() % 6 == 0) s += static_cast<char>(" x.-+e"[rng() % 6]);
  return s;
}

// Without a generator the length so far picks the next word, so the text is the same on each run:
// lengths 0, 6, 9, 15 and 18 pick "lorem ", "42 ", "ipsum ", "-7\n" and "dolor,", and at 24 the
// round starts again. Whole words are appended, so the result may pass `size` by a few bytes: 1100
// gives 1104.
std::string long_text(Rng* rng, size_t size) {
  std::string s;
  static const char* const WORDS[] = {"lorem ", "ipsum ", "dolor,", "sit=", "amet;", "\xC3\xA9t\xC3\xA9 ", "42 ", "-7\n"};
  while (s.size() < size) s += rng ? WORDS[(*rng)() % 8] : WORDS[s.size() % 8];
  return s;
}

// Text beyond ASCII, where Unicode's rules for letters and case differ from the C locale's:
// accented Latin (decomposed too: a letter and a combining mark), Greek, CJK, emoji, and
// letters whose case changes their length.
constexpr const char* REAL_TEXT[] = {
    "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C \xC3\xA0\xC3\xA7\xC3\xB1",  // ÀÉÎÕÜ àçñ
    "e\xCC\x81 a\xCC\x88",                                               // é ä, combined
    "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC \xCF\x89",  // Ελληνικά ω
    "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",                               // 中文字
    "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",                    // 😀👍🏽
    "stra\xC3\x9F\x65 \xC4\xB0",                                          // straße İ
};
// Bytes that are not UTF-8: an overlong form, a surrogate, a sequence cut short, a stray
// continuation byte.
constexpr const char* NOT_UTF8[] = {"\xC0\xAF", "\xED\xA0\x80", "caf\xC3", "a\xBFz",
                                    "\xF4\x90\x80\x80"};

std::vector<Arg> text_boundaries(const Dictionary& d, bool bytes) {
  std::vector<Arg> out;
  std::set<std::string> seen;
  // Keeps the first of equal strings, so a dictionary word that is also in the fixed lists is not
  // tried twice.
  const auto add = [&](const std::string& s) {
    if (!seen.insert(s).second) return;
    out.push_back(bytes ? bytes_arg(s) : text_arg(s));
  };
  std::string medium;
  while (medium.size() < 64) medium += "abc ";
  for (const std::string& s : {std::string(), std::string("a"), std::string("Hello, world!"),
                               std::string("na\xC3\xAFve caf\xC3\xA9"),
                               std::string("\xE2\x82\xAC \xF0\x9D\x84\x9E"), medium})
    add(s);
  for (const char* s : REAL_TEXT) add(s);
  for (const std::string& w : d.words) add(w);
  for (const std::string& w : d.words) add(w + w);
  for (const std::string& s : digit_strings()) add(s);
  add(long_text(nullptr, 1100));
  if (bytes) {
    add("\x80");
    add("\xFF\xFE\x00\x01" + std::string("\x7F\x80\xC0\xC1\xF5", 5));
    // Every byte value once, in order and with zero among them; the counter is an int because a
    // char could not count to 256.
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    add(all);
    add(std::string(300, '\xFF'));
    for (const char* s : NOT_UTF8) add(s);
  }
  return out;
}

std::string random_text(Rng& rng, const Dictionary& d, bool bytes) {
  static const char* const PIECES[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", " ", "\t"};
  constexpr size_t REAL = sizeof REAL_TEXT / sizeof REAL_TEXT[0];
  constexpr size_t BROKEN = sizeof NOT_UTF8 / sizeof NOT_UTF8[0];
  if (rng() % 10 == 0) {
    // Plain text always takes the word list here. For bytes a further draw chooses between it and
    // wholly random bytes.
    if (!bytes || rng() % 2) return long_text(&rng, 1024 + rng() % 1024);
    std::string s(256 + rng() % 1800, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }
  if (rng() % 6 == 0) return random_digits(rng);
  std::string s;
  // Zero pieces is a possible draw, so the empty string turns up among the random inputs too.
  const size_t pieces = rng() % 9;
  for (size_t i = 0; i < pieces; ++i) {
    // The last branch also takes the picks whose own condition fails: 0 to 2 with an empty
    // dictionary, and 5 and 6 for plain text. Text therefore never gets the broken UTF-8 pieces or
    // single random bytes.
    const unsigned pick = static_cast<unsigned>(rng() % 10);
    if (pick < 3 && !d.words.empty()) {
      s += d.words[rng() % d.words.size()];
    } else if (pick == 3) {
      s += random_digits(rng);
    } else if (pick == 4) {
      s += PIECES[rng() % 5];
    } else if (pick == 7) {
      s += REAL_TEXT[rng() % REAL];
    } else if (pick == 5 && bytes) {
      s += rng() % 2 ? std::string(1, static_cast<char>(0x80 + rng() % 128))
                     : std::string(NOT_UTF8[rng() % BROKEN]);
    } else if (pick == 6 && bytes) {
      s += static_cast<char>(rng() % 256);
    } else {
      // One to six characters from the blank to "~", the 95 printable ones of ASCII.
      const size_t n = 1 + rng() % 6;
      for (size_t k = 0; k < n; ++k) s += static_cast<char>(' ' + rng() % 95);
    }
  }
  // A C string ends at its first zero byte, so one brought in by a dictionary word is taken out of
  // text; byte slices keep theirs.
  if (!bytes) s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

// A struct: its fields in order, each a scalar or an array of them.
Arg record_arg(const CType& t, const std::function<Arg(const CType&, size_t)>& value) {
  Arg a{"", "{"};
  for (size_t i = 0; i < t.field_types.size(); ++i) {
    const CType& f = t.field_types[i];
    Arg v;
    if (f.kind == CType::Kind::fixed) {
      std::vector<Arg> elements;
      for (size_t k = 0; k < f.count; ++k) elements.push_back(value(*f.element, k));
      // array_arg puts the length first, but an array field has a fixed one that is not written in
      // the token. "3 1 2 3" is cut to "1 2 3", and a lone "0" to nothing.
      v = array_arg(elements);
      v.token = v.token.substr(v.token.find(' ') == std::string::npos ? v.token.size()
                                                                      : v.token.find(' ') + 1);
    } else if (f.kind == CType::Kind::record) {
      v = record_arg(f, value);
    } else {
      v = value(f, i);
    }
    a.token += (i ? " " : "") + v.token;
    a.shown += (i ? ", " : "") + t.field_names[i] + ": " + v.shown;
  }
  a.shown += "}";
  return a;
}

Arg random_integer(const CType& t, Rng& rng, const Dictionary& d) {
  // One draw in five lands on a number from the dictionary or right beside it, where comparisons
  // change their result. Enums are left out, so they keep to their enumerators. The dice are
  // rolled last, so no draw is spent when the other conditions fail.
  if (t.kind == CType::Kind::integer && t.enumerators.empty() && !d.numbers.empty() &&
      rng() % 5 == 0) {
    // A 256 in the dictionary gives 255, 256 or 257, which an unsigned 8-bit type then receives as
    // 255, 0 or 1.
    std::int64_t v = d.numbers[rng() % d.numbers.size()] + static_cast<std::int64_t>(rng() % 3) - 1;
    if (t.bits < 64) {
      const std::uint64_t mask = (1ull << t.bits) - 1;
      std::uint64_t u = static_cast<std::uint64_t>(v) & mask;
      if (t.is_signed && (u >> (t.bits - 1))) u |= ~mask;
      v = static_cast<std::int64_t>(u);
    }
    return integer_arg(t, v);
  }
  return random_scalar(t, rng);
}

// Arrays of exactly `count` elements: each boundary value in every place, then the boundary
// values stepping through the places.
std::vector<Arg> fixed_boundaries(const std::vector<Arg>& elements, size_t count) {
  std::vector<Arg> out;
  // The last round, with k equal to the number of values, makes the mixed array. Its index needs
  // the j / 3 part: a signed integer has seven boundary values, and j * 7 alone would pick the
  // first of them in every place. `elements` must not be empty, as its size is the divisor.
  for (size_t k = 0; k <= elements.size(); ++k) {
    std::vector<Arg> a(count);
    for (size_t j = 0; j < count; ++j)
      a[j] = elements[(k == elements.size() ? j * 7 + j / 3 : k) % elements.size()];
    out.push_back(array_arg(a));
  }
  return out;
}

std::vector<Arg> elements_of(const CType& t, Rng& rng, const Dictionary& d) {
  const CType& element = *t.element;
  // A type with a count gets exactly that many elements. Otherwise one array in eight has 256 to
  // 1024 elements and the rest have 0 to 16.
  const size_t n = t.count ? t.count : rng() % 8 == 0 ? 256 + rng() % 769 : rng() % 17;
  std::vector<Arg> elements(n);
  for (Arg& e : elements) e = random_integer(element, rng, d);
  return elements;
}

}  // namespace

std::vector<Arg> boundary_args(const CType& t, const Dictionary& d) {
  switch (t.kind) {
    case CType::Kind::string:
      return text_boundaries(d, false);
    case CType::Kind::bytes:
      return text_boundaries(d, true);
    case CType::Kind::array:
    case CType::Kind::buffer: {
      const std::vector<Arg> elements = scalar_boundaries(*t.element);
      if (t.count) return fixed_boundaries(elements, t.count);
      // With no fixed length the cases are the empty array, each boundary value alone, all of them
      // together, and a long array of 300.
      std::vector<Arg> out = {array_arg({})};
      for (const Arg& e : elements) out.push_back(array_arg({e}));
      out.push_back(array_arg(elements));
      std::vector<Arg> many;
      for (size_t k = 0; k < 300; ++k) many.push_back(elements[(k * 7 + k / 3) % elements.size()]);
      out.push_back(array_arg(many));
      return out;
    }
    case CType::Kind::out:
      return scalar_boundaries(*t.element);
    case CType::Kind::record: {
      // The k-th boundary value in every field at once (an array field's elements step
      // through them).
      std::vector<Arg> out;
      // Twelve rounds are enough to take a floating field through its twelve boundary values and a
      // plain integer through its at most seven; an enum with more values than that is covered
      // only in part.
      for (size_t k = 0; k < 12; ++k)
        out.push_back(record_arg(t, [&](const CType& f, size_t i) {
          // Adding the index to k keeps neighbours apart: in round 0 two int fields get 0 and 1,
          // not the same value.
          const std::vector<Arg> e = scalar_boundaries(f);
          return e[(k + i) % e.size()];
        }));
      return out;
    }
    default:
      return scalar_boundaries(t);
  }
}

Arg random_arg(const CType& t, Rng& rng, const Dictionary& d) {
  switch (t.kind) {
    case CType::Kind::string:
      return text_arg(random_text(rng, d, false));
    case CType::Kind::bytes:
      return bytes_arg(random_text(rng, d, true));
    case CType::Kind::array:
    case CType::Kind::buffer:
      return array_arg(elements_of(t, rng, d));
    case CType::Kind::out:
      return random_integer(*t.element, rng, d);
    case CType::Kind::record:
      return record_arg(t, [&](const CType& f, size_t) { return random_integer(f, rng, d); });
    default:
      return random_integer(t, rng, d);
  }
}


std::string show_float(double value, int bits) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // Seventeen significant digits always bring a double back exactly, so the loop ends with a
  // usable text. A 32-bit value is compared after narrowing, so 0.1f shows as "0.1" and not with
  // the digits of its double.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    const double back = std::strtod(buf, nullptr);
    if (bits == 32 ? static_cast<float>(back) == static_cast<float>(value) : back == value) break;
  }
  std::string s = buf;
  // A whole number such as "1" gets ".0" to read as a float; "1e+20" already has an exponent and
  // is left as it is.
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

namespace {

// A call sequence: a zeroed context, the setup, a seeded number of steps, the finishing calls.
// One argument: its token is the context's fields, the number of calls, then each call's
// member and arguments; it is shown as the calls. Over a handle there is no context: the
// setup makes the handle from arguments of its own.
std::vector<Call> make_sequences(const CFunction& f, std::size_t budget, Rng& rng,
                                 const Dictionary& d) {
  // The context's type is read from the first parameter of the first function, so a sequence
  // without a handle must have its setup there.
  const Arg zero =
      f.handle ? Arg{}
               : record_arg(f.sequence[0].params[0].type, [](const CType& t, size_t) {
                   return t.kind == CType::Kind::floating ? float_arg(t, 0.0) : integer_arg(t, 0);
                 });
  std::vector<Call> calls;
  for (size_t c = 0; c < budget; ++c) {
    // Holds indices into f.sequence: those below steps_from run first, those from finals_from on
    // run last, both in their own order, and the steps are drawn from between, with repeats
    // allowed.
    std::vector<size_t> order;
    for (size_t j = 0; j < f.steps_from; ++j) order.push_back(j);
    // With no step functions the range is empty, and the modulo below would divide by zero.
    if (f.finals_from > f.steps_from) {
      // The first run goes straight from setup to the finishing calls, the next seven have one
      // step each, and later ones have 0 to 5.
      const size_t steps = c == 0 ? 0 : c < 8 ? 1 : rng() % 6;
      for (size_t k = 0; k < steps; ++k)
        order.push_back(f.steps_from + rng() % (f.finals_from - f.steps_from));
    }
    for (size_t j = f.finals_from; j < f.sequence.size(); ++j) order.push_back(j);
    // Take a handle made without arguments, one step with an int, and a free. Run 0 gives "2 0 2":
    // two calls, numbers 0 and 2. Run 2 gives "3 0 1 -1 2", where -1 is the int's third boundary
    // value, passed to call 1.
    Arg a{(f.handle ? "" : zero.token + " ") + std::to_string(order.size()), ""};
    for (size_t n = 0; n < order.size(); ++n) {
      const CFunction& m = f.sequence[order[n]];
      a.token += " " + std::to_string(order[n]);
      a.shown += (n ? "; " : "") + m.name + "(";
      // The first parameter is the context or the handle and is not written as an argument. Only
      // the call that makes a handle has none yet, so its parameters count from 0.
      const size_t from = f.handle && order[n] == 0 ? 0 : 1;
      for (size_t p = from; p < m.params.size(); ++p) {
        // The handle a maker hands back through a parameter is the sequence's own, and so is
        // the memory one sets it up on.
        if (m.params[p].type.kind == CType::Kind::made ||
            m.params[p].type.kind == CType::Kind::room) {
          const bool made = m.params[p].type.kind == CType::Kind::made;
          a.shown += (p > from ? ", " : "") + std::string(made ? "&h" : "room, sizeof room");
          // Nothing goes into the token for these parameters, so whatever reads it must skip them
          // in the same way.
          continue;
        }
        // The first calls take each parameter's boundary values in turn.
        const std::vector<Arg> edges = c < 24 ? boundary_args(m.params[p].type, d) : std::vector<Arg>{};
        // The run's number picks the value, so in one run every parameter takes the same position
        // of its own list, wrapping round on short lists. From run 24 on all values are random.
        const Arg v = !edges.empty() ? edges[c % edges.size()] : random_arg(m.params[p].type, rng, d);
        a.token += " " + v.token;
        a.shown += (p > from ? ", " : "") + v.shown;
      }
      a.shown += ")";
    }
    calls.push_back({a});
  }
  return calls;
}

}  // namespace

std::vector<Call> make_calls(const CFunction& f, std::size_t budget, std::uint64_t seed,
                             const Dictionary& dictionary) {
  if (!f.sequence.empty()) {
    // The name of the sequence's first function picks its stream, so its inputs do not depend on
    // which other functions are checked or in what order.
    std::uint64_t stream = 1469598103934665603ull;
    for (unsigned char c : f.sequence[0].call) stream = (stream ^ c) * 1099511628211ull;
    Rng rng(seed ^ stream);
    return make_sequences(f, budget, rng, dictionary);
  }
  if (f.params.empty()) return {Call{}};
  std::vector<std::vector<Arg>> edges;
  // Kept as a double because the product of many list sizes could overflow an integer and then
  // look small enough to try in full.
  double product = 1;
  for (const CParam& p : f.params) {
    edges.push_back(boundary_args(p.type, dictionary));
    product *= static_cast<double>(edges.back().size());
  }
  // Each function draws from its own stream of the seed (FNV-1a of its name: the same on
  // every build).
  std::uint64_t stream = 1469598103934665603ull;
  for (unsigned char c : f.call) stream = (stream ^ c) * 1099511628211ull;
  Rng rng(seed ^ stream);
  std::vector<Call> calls;
  // At least 1, so a budget of 0 or 1 still gives one boundary call. With the default of 1000,
  // three plain signed ints (7 * 7 * 7 = 343) are tried in full, and four (2401) are sampled.
  const size_t half = std::max<size_t>(1, budget / 2);
  if (product <= static_cast<double>(half)) {
    std::vector<size_t> digit(edges.size(), 0);
    for (;;) {
      Call c;
      for (size_t i = 0; i < edges.size(); ++i) c.push_back(edges[i][digit[i]]);
      calls.push_back(std::move(c));
      // Counts like an odometer with the first parameter moving fastest: for lists of 2 and 3
      // values the order is 00, 10, 01, 11, 02, 12. When the carry runs past the last parameter,
      // every combination has been used.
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
    // The longest list sets the number of rounds and shorter ones wrap, so each boundary value of
    // every parameter appears at least once unless half the budget runs out first.
    for (size_t k = 0; k < longest && calls.size() < half; ++k) {
      std::vector<size_t> digit;
      for (const auto& e : edges) digit.push_back(k % e.size());
      add(digit);
    }
    // Draws that repeat a combination add nothing, so the number of tries is capped to make sure
    // the loop ends.
    for (size_t tries = 0; calls.size() < half && tries < 20 * half; ++tries) {
      std::vector<size_t> digit;
      for (const auto& e : edges) digit.push_back(rng() % e.size());
      add(digit);
    }
  }
  while (calls.size() < budget) {
    Call c;
    for (const CParam& p : f.params) c.push_back(random_arg(p.type, rng, dictionary));
    calls.push_back(std::move(c));
  }
  return calls;
}

}  // namespace tarnwick::behaviour
