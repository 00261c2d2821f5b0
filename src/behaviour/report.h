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
  enum class Kind {
    value, floating, observed, panic, undefined, crash, hang, overflow, skipped, missing
  } kind = Kind::missing;
  // The decimal, the hex bits, the message, the exit status, or (observed) the tokens of the
  // result and of what the call wrote through its parameters.
  std::string text;
};

// The outcomes in a driver's output, by call id. Lines that are not results are skipped. When
// the run met its memory bound, a call killed outright was killed for it (RUN_OUT_OF_MEMORY).
std::map<std::string, Outcome> read_outcomes(std::string_view output,
                                             bool run_out_of_memory = false);

// Observed tokens as the report shows them: "3", "(2, [104, 105])", "{x: 1, y: 2}" order kept.
std::string show_observed(const std::string& tokens);

// Whether a C result and a Rust result agree: the same integer; the same float or both NaN.
bool same(const Outcome& c, const Outcome& rust);

// One function's line in the report.
struct FunctionReport {
  enum class Status { agrees, differs, not_checked } status = Status::not_checked;
  std::string name;
  std::string line;
  std::vector<std::string> differences;  // up to five, as the line shows the first
  std::vector<Call> difference_inputs;   // the inputs of each of them
  std::vector<Outcome> c_results;        // and what the C gave for each
  std::size_t inputs = 0;                // calls compared
  std::size_t covers = 1;                // the functions the line is about (a call sequence's)
  std::vector<std::string> members;      // a call sequence's functions, in its order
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

// "Checked 5 of 8 functions." then what was not checked, a line per reason with its functions.
std::vector<std::string> not_checked_notes(const std::vector<FunctionReport>& functions);

// 1234567 as "1,234,567".
std::string with_commas(std::uint64_t n);

}  // namespace tarnwick::behaviour
