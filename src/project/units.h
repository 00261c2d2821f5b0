#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "project/inventory.h"

// The units of a project's translation: each strongly connected group of its call graph (a
// function alone, or functions that call each other round a loop) is translated and checked as
// one, after the units it calls; a group too big for one request is split into several units.
namespace tarnwick::project {

// The most functions and the most tokens of C (translate::estimated_tokens) in one unit. Every
// function of a unit must come back in one answer and compile together: past a dozen or so,
// one wrong function sends them all back to be fixed, and an answer for 2,000 tokens of C (the
// Rust is about half as long again) fits in the 4,096 answer tokens of the smallest common
// models. A function over the limit alone is a unit of its own.
inline constexpr int MAX_UNIT_FUNCTIONS = 12;
inline constexpr std::size_t MAX_UNIT_TOKENS = 2000;

struct Unit {
  std::string name;              // the function's id, or the unit's ids joined by " + "
  std::vector<std::string> ids;  // its functions, in the inventory's order
  std::string file;              // the source file of its first function
  // Indices of the units it calls that come before it, ascending, itself excluded: what it
  // waits for. A unit split from the same group that it calls and that comes after it is not
  // among them; until that one is translated, the call compiles against its stub.
  std::vector<int> callees;
};

// The units of `inventory`, callee-first: every unit comes after each unit it calls, but for
// the calls between the units of a split group that go round its loop. A group's functions
// are ordered so that most calls inside it go to a function ordered before (a depth-first walk
// of the group's calls, from its first function, in post-order) and cut into units of at most
// `max_functions` functions and `max_tokens` tokens of C, in that order. The same inventory
// always gives the same units in the same order. Calls to ids the inventory does not define are
// left out.
std::vector<Unit> make_units(const Inventory& inventory, int max_functions = MAX_UNIT_FUNCTIONS,
                             std::size_t max_tokens = MAX_UNIT_TOKENS);

// Every unit `unit` reaches through its callees, ascending, itself excluded.
std::vector<int> reachable_units(const std::vector<Unit>& units, int unit);

}  // namespace tarnwick::project
