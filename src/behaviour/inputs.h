#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "behaviour/signatures.h"

// The inputs both programs are called with.
namespace tarnwick::behaviour {

// Calls per function unless the settings say otherwise.
inline constexpr std::size_t DEFAULT_BUDGET = 1000;
// The seed of the random inputs, shown in the report so a run can be repeated.
inline constexpr std::uint64_t DEFAULT_SEED = 20261213;

// One argument: as both drivers read it, and as the report shows it.
struct Arg {
  std::string token;  // integers in decimal, floats as the hex of their bits, strings and byte
                      // slices as "x" and the hex of their bytes, arrays and buffers as their
                      // length then their elements, structs as their fields in order (an array
                      // field as its elements)
  std::string shown;  // 4294967295, -0.0, "é", [1, 2, 3]
};

using Call = std::vector<Arg>;

// The boundary values of each parameter in combination (all of them when they fit in half the
// budget, else a seeded sample that always holds the cases where every parameter takes its
// k-th boundary value), then random values from `seed` up to `budget` calls in all. A function
// without parameters is called once.
// Strings, byte slices and integers also draw on `dictionary`: the literals of the original,
// digit strings with signs, blanks and too many digits, and bytes from 0x80 up. Some arrays
// hold 256 elements or more, some strings and byte slices 1 KiB or more.
std::vector<Call> make_calls(const CFunction& f, std::size_t budget, std::uint64_t seed,
                             const Dictionary& dictionary = {});

// The inputs of one parameter's type: its boundary values, and one random value.
std::vector<Arg> boundary_args(const CType& t, const Dictionary& dictionary);
Arg random_arg(const CType& t, std::mt19937_64& rng, const Dictionary& dictionary);

// A value the way the report shows it: the shortest decimal that reads back as the same
// `bits`-wide float, "nan", "inf", "-inf", "-0.0".
std::string show_float(double value, int bits);

}  // namespace tarnwick::behaviour
