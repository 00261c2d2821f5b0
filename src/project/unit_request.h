#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "project/run_context.h"
#include "settings/settings.h"
#include "translate/model_client.h"

// What a C unit's requests may take: the answer limit each is sent with, and an answer cut at
// that limit completed by asking for the functions it lacks.
namespace tarnwick::project {

// The C of the functions `ids`, each whole, in that order.
std::string c_of(const RunPlan& plan, const std::vector<std::string>& ids);
// The skeleton's signatures of the functions `ids`, one a line with its `;`.
std::string signatures_of(const RunPlan& plan, const std::vector<std::string>& ids);

// Tokens an answer has beyond its functions' Rust: the block's fence, comments, a helper.
inline constexpr int ANSWER_MARGIN = 1024;
// How many times the functions a cut answer lacks are asked for.
inline constexpr int COMPLETION_TRIES = 2;

// The answer limit of a request of `request_tokens` for functions of `c` (their C): room for
// their Rust at twice the C's tokens (it runs about half as long again; a cut answer costs a
// request more, a higher limit nothing unless used) and ANSWER_MARGIN, at most the model's
// answer tokens and what its context leaves beside the request; never below ANSWER_MARGIN
// unless the model answers less.
int answer_limit(std::string_view c, std::size_t request_tokens,
                 const settings::ModelLimits& limits);

// The characters the context of unit `ids` may take in a request beside `others` (its C, its
// callees' Rust, its signatures): the model's context window, less the answer limit, the
// system prompt and the rest, at BYTES_PER_TOKEN a token.
std::size_t context_budget(const RunPlan& plan, const std::vector<std::string>& ids,
                           std::size_t others);

// What a request for some of a unit's functions is made of beside their C and signatures.
struct UnitAsk {
  std::vector<std::string> ids;  // the unit's functions
  std::string context;           // the declarations they may use
  std::string callees;           // the Rust of the units they call
};

// The reply to `system` and `user` for the functions of `unit`, asked with their answer limit.
// When it is cut at that limit and holds some of them whole but not all, the missing ones are
// asked for alone (their C and signatures, the context and the callees' Rust, and which are
// written already), up to COMPLETION_TRIES times: the reply is then the whole functions of
// every answer in one ```rust block, its tokens those of all the requests, and cut while some
// are still missing. Fails as the model did.
Result<translate::ModelReply> ask_unit(const RunPlan& plan, Run& run, const UnitAsk& unit,
                                       const std::string& system, const std::string& user);

}  // namespace tarnwick::project
