#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/stop.h"

// One request to a language model: the hosted Messages API or a local chat-completions server.
namespace tarnwick::translate {

inline constexpr std::string_view HOSTED_URL = "https://api.anthropic.com/v1/messages";
inline constexpr std::string_view LOCAL_URL = "http://localhost:1234/v1/chat/completions";
inline constexpr std::string_view HOSTED_MODEL = "claude-sonnet-5";
inline constexpr std::string_view LOCAL_MODEL = "local-model";
inline constexpr int MAX_TOKENS = 8192;

// A reply body larger than this is refused, and never held whole. An answer of MAX_TOKENS
// tokens is some tens of KiB; a server that sends more than this ignored the limit it was given.
inline constexpr std::size_t MAX_REPLY_BYTES = 4u << 20;

// How long establishing a connection may take. Once it stands, a server may take as long as
// it needs to answer: a local one may be loading its model.
inline constexpr std::chrono::milliseconds CONNECT_LIMIT{30000};

// A hosted request refused for a passing reason (busy, overloaded, a server error, a reset
// before the reply) is tried again up to this many times.
inline constexpr int HOSTED_RETRIES = 2;
// The wait before retry n (from 0) is RETRY_BASE_WAIT * 2^n plus up to 25 % at random, at
// most RETRY_MAX_WAIT; a server's own retry-after of at most RETRY_AFTER_LIMIT is used
// instead.
inline constexpr std::chrono::milliseconds RETRY_BASE_WAIT{500};
inline constexpr std::chrono::milliseconds RETRY_MAX_WAIT{8000};
inline constexpr std::chrono::milliseconds RETRY_AFTER_LIMIT{60000};

// A wait before another try, as it begins.
struct RetryWait {
  std::string reason;              // why, for the user: "The hosted service is overloaded (529)"
  std::chrono::milliseconds wait;  // as asked for, before `ModelCall::wait_scale`
  int next_try;                    // 2 for the first retry
  int tries;                       // the most there will be
};

// One request: where it goes, in which form, and what to do on the way.
struct ModelCall {
  std::string url;
  bool local = false;
  std::string api_key;  // sent in hosted mode only
  std::string model;    // empty: HOSTED_MODEL or LOCAL_MODEL
  // Requested: the request or the wait under way is dropped at once, and it fails.
  const platform::StopSignal* stop = nullptr;
  int retries = HOSTED_RETRIES;  // hosted only; a local request is tried once
  double wait_scale = 1.0;       // every wait is multiplied by this (tests shorten them)
  std::chrono::milliseconds connect_limit = CONNECT_LIMIT;
  std::function<void(const RetryWait&)> on_wait;  // told as each wait begins
};

// A model's answer.
struct ModelReply {
  std::string text;
  bool cut = false;  // the reply ended at the token limit: the text is incomplete
  // The tokens the server counted for the request and the reply; 0 when it does not say.
  std::uint64_t tokens_in = 0;
  std::uint64_t tokens_out = 0;
};

// Sends `system` and `user` as `call` says and returns the reply, or the error text for the
// user. After the last try the error is what the last answer alone would give.
Result<ModelReply> ask_model(const ModelCall& call, const std::string& system,
                             const std::string& user);

// Sends `system` and `user` to the model at `url` and returns the reply text, or the error text
// for the user. `local` picks the request and reply form; `api_key` is sent in hosted mode only.
// When `stop` is requested the request is dropped at once, its connection closed, and it fails.
// One try, with the mode's default model.
Result<std::string> ask_model(const std::string& url, bool local, const std::string& api_key,
                              const std::string& system, const std::string& user,
                              const platform::StopSignal* stop = nullptr);

// The same, at the shipped address of the mode.
Result<std::string> ask_model(bool local, const std::string& api_key, const std::string& system,
                              const std::string& user);

// What a finished HTTP exchange means for the user: the reply text, or the error text of the
// mode for a refused request (`status` 400 or above), a body that is not JSON, or a reply
// without text where the mode keeps it. Pure: no input or output.
Result<std::string> classify_reply(bool local, long status, const std::string& body);

// Scheme, host and port of `url`, without the path: what the local error text points at.
std::string server_base(std::string_view url);

// Whether `url` is an http:// or https:// address with a host.
bool is_web_address(const std::string& url);

// The host of `url` as written (a name, an IPv4 address or a bracketed IPv6 one); empty when
// it has none.
std::string url_host(const std::string& url);

// Whether every address the host of `url` stands for is on this machine or a private network.
// False when the host cannot be looked up. Blocks while the name is looked up.
bool reaches_private_network(const std::string& url);

// The models a local server offers at GET /v1/models on the origin of `chat_url`, in its
// order; empty when it does not answer within `limit` or not in that form.
std::vector<std::string> list_models(const std::string& chat_url,
                                     std::chrono::milliseconds limit = std::chrono::seconds(4));

// Why a refused hosted answer is worth another try ("The hosted service is overloaded
// (529)"), or none: statuses 429, 529, 500, 502, 503 and 504, except a 429 whose body says a
// spend limit is reached. Pure.
std::optional<std::string> retry_reason(long status, const std::string& body);

// The wait a server asks for in its retry-after-ms or retry-after header (seconds or an HTTP
// date, measured from `now`), when it is at most RETRY_AFTER_LIMIT. Pure.
std::optional<std::chrono::milliseconds> server_retry_wait(
    const std::optional<std::string>& retry_after_ms, const std::optional<std::string>& retry_after,
    std::chrono::system_clock::time_point now);

// The wait before retry `n` (from 0) with `jitter` (0 to 1) of the 25 % at random. Pure.
std::chrono::milliseconds backoff_wait(int n, double jitter);

// Why ask_model's failure `error` means the model cannot be used until someone acts, so that
// asking again is pointless: no server answers ("connection refused"), its name is not found,
// TLS fails, the key is refused (401, 403) or a spend limit is reached. None for any other
// failure: 429 and 5xx after their retries, a reply that could not be read, a stop. Pure.
std::optional<std::string> unreachable_reason(std::string_view error);

}  // namespace tarnwick::translate
