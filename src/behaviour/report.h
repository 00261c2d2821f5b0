#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "behaviour/inputs.h"
#include "behaviour/signatures.h"

// Comparing what the two programs printed, and the report the user reads.
namespace tarnwick::behaviour {

// What one call gave, as a driver printed it.
struct Outcome {
  enum class Kind { value, floating, panic, undefined, crash, hang, missing } kind = Kind::missing;
  std::string text;  // the decimal, the hex bits, the message, or the exit status
};

// The outcomes in a driver's output, by call id. Lines that are not results are skipped.
std::map<std::string, Outcome> read_outcomes(std::string_view output);

// Whether a C result and a Rust result agree: the same integer; the same float or both NaN.
bool same(const Outcome& c, const Outcome& rust);

// One function's line in the report.
struct FunctionReport {
  enum class Status { agrees, differs, not_checked } status = Status::not_checked;
  std::string name;
  std::string line;
  std::vector<std::string> differences;  // up to five, as the line shows the first
  std::size_t inputs = 0;                // calls compared
};

// The report of one check: a summary, then a line per function.
struct Report {
  std::string summary;
  std::vector<FunctionReport> functions;
  std::vector<std::string> notes;  // lines about the check as a whole (no compiler, say)
};

// The line of a function that was not checked.
FunctionReport not_checked(const std::string& name, const std::string& why);

// The line of a checked function: its calls and both programs' outcomes by call id.
FunctionReport compare(const CFunction& f, const std::vector<Call>& calls,
                       const std::vector<std::string>& ids,
                       const std::map<std::string, Outcome>& c,
                       const std::map<std::string, Outcome>& rust);

// "Behaviour: 3 of 4 functions agree on 4,000 inputs; 1 differs (…seed…)".
std::string summarize(const std::vector<FunctionReport>& functions, std::uint64_t seed);

// 1234567 as "1,234,567".
std::string with_commas(std::uint64_t n);

}  // namespace tarnwick::behaviour
