#pragma once

#include <string>
#include <vector>

#include "project/inventory.h"

// The units of a project's translation: each strongly connected group of its call graph (a
// function alone, or functions that call each other round a loop) is translated and checked as
// one, after the units it calls.
namespace tarnwick::project {

struct Unit {
  std::string name;              // the function's id, or the group's ids joined by " + "
  std::vector<std::string> ids;  // its functions, in the inventory's order
  std::string file;              // the source file of its first function
  std::vector<int> callees;      // indices of the units it calls, ascending, itself excluded
};

// The units of `inventory`, callee-first: every unit comes after each unit it calls. The same
// inventory always gives the same units in the same order. Calls to ids the inventory does not
// define are left out.
std::vector<Unit> make_units(const Inventory& inventory);

// Every unit `unit` reaches through its callees, ascending, itself excluded.
std::vector<int> reachable_units(const std::vector<Unit>& units, int unit);

}  // namespace tarnwick::project
