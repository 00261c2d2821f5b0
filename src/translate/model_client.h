#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

// One request to a language model: the hosted Messages API or a local chat-completions server.
namespace tarnwick::translate {

inline constexpr std::string_view HOSTED_URL = "https://api.anthropic.com/v1/messages";
inline constexpr std::string_view LOCAL_URL = "http://localhost:1234/v1/chat/completions";
inline constexpr std::string_view HOSTED_MODEL = "claude-sonnet-5";
inline constexpr std::string_view LOCAL_MODEL = "local-model";
inline constexpr int MAX_TOKENS = 8192;

// A reply body larger than this is refused, and never held whole.
inline constexpr std::size_t MAX_REPLY_BYTES = 64u << 20;

// Sends `system` and `user` to the model at `url` and returns the reply text, or the error text
// for the user. `local` picks the request and reply form; `api_key` is sent in hosted mode only.
Result<std::string> ask_model(const std::string& url, bool local, const std::string& api_key,
                              const std::string& system, const std::string& user);

// The same, at the shipped address of the mode.
Result<std::string> ask_model(bool local, const std::string& api_key, const std::string& system,
                              const std::string& user);

// What a finished HTTP exchange means for the user: the reply text, or the error text of the
// mode for a refused request (`status` 400 or above), a body that is not JSON, or a reply
// without text where the mode keeps it. Pure: no input or output.
Result<std::string> classify_reply(bool local, long status, const std::string& body);

// Scheme, host and port of `url`, without the path: what the local error text points at.
std::string server_base(std::string_view url);

}  // namespace tarnwick::translate
