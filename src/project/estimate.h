#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

// What a run would send, reckoned before it sends anything: the first request of every unit it
// would translate, built as the run builds it, so whatever the run puts in a request the
// estimate measures. Tokens are counted by one rule, with no model's tokenizer at hand.
namespace tarnwick::project {

struct RunPlan;
enum class Mode;  // project.h

// Characters per token: code runs denser than prose (its marks and indentation are tokens of
// their own), about three characters a token in the tokenizers of the common models.
inline constexpr double CHARS_PER_TOKEN = 3.0;
// An answer holds each function with the signature the request gave and a body as long as the
// C's at this many characters of Rust per character of C (explicit types, casts and slices),
// in a fence of ANSWER_FENCE_CHARS.
inline constexpr double RUST_CHARS_PER_C_CHAR = 1.2;
inline constexpr std::size_t ANSWER_FENCE_CHARS = 12;
// How fast a model writes its answer, in tokens a second, one request at a time: a local model
// of a few billion weights on a workstation's GPU, and the hosted one.
inline constexpr double LOCAL_TOKENS_PER_SECOND = 25;
inline constexpr double HOSTED_TOKENS_PER_SECOND = 60;

// The tokens of `text` by the rule above.
std::uint64_t tokens_of(std::string_view text);
// The tokens of the answer to `c_chars` characters of C whose Rust signatures take
// `signature_chars`.
std::uint64_t answer_tokens(std::size_t c_chars, std::size_t signature_chars);
// The tokens of the answer to unit `u` of the opened run `plan`.
std::uint64_t unit_answer_tokens(const RunPlan& plan, std::size_t u);

// One unit's first request.
struct UnitEstimate {
  std::string unit;
  std::string file;
  int functions = 0;
  std::size_t c_chars = 0;  // of its C (or its file, for a unit of another language)
  std::uint64_t tokens_in = 0, tokens_out = 0;
};

struct Estimate {
  int files = 0;
  int functions = 0;
  int units = 0;                   // every unit of the project
  int to_send = 0;                 // those the run would send: not finished before, not left out
  int left_out = 0;                // units the user left out
  std::vector<UnitEstimate> sent;  // the units to send, in unit order
  std::uint64_t tokens_in = 0, tokens_out = 0;
  double cost = 0;     // US dollars at `price`
  bool priced = true;  // false: a hosted model with no price in the settings (counted as 0)
  std::chrono::seconds time{0};  // answers written at the mode's rate, one after another

  // The `n` units to send with the most C, largest first.
  std::vector<UnitEstimate> largest(std::size_t n) const;
};

// The price the run's model is costed at: nothing for a local model, the settings' price for a
// hosted one, none when the settings have no price for it.
std::optional<settings::Price> run_price(Mode mode, const std::string& model,
                                         const std::map<std::string, settings::Price>& prices);

// The estimate of the opened run `plan`: every unit whose `send` is true is asked once, its
// request carrying the Rust of its callees as answer_tokens reckons them.
Estimate estimate_run(const RunPlan& plan, const std::vector<bool>& send,
                      const std::optional<settings::Price>& price);

// "$0.0123": US dollars as the report and the plan show them.
std::string dollars(double d);
// "about 3 h 20 min", "about 12 min", "under a minute".
std::string duration_words(std::chrono::seconds time);

}  // namespace tarnwick::project
