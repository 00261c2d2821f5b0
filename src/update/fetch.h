#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tarnwick::update {

// Bodies are cut here before they are read as text; the update reply is tiny.
inline constexpr std::size_t MAX_BODY_BYTES = 2097152;

struct FetchLimits {
  std::chrono::milliseconds connect_timeout{6000};
  std::chrono::milliseconds total_timeout{15000};  // the whole request, body included
};

// A fetched body (already cut at MAX_BODY_BYTES) read as one JSON value. Failures: the
// not-UTF-8 text, "unreadable response". Pure: no input or output.
Result<nlohmann::json> read_json_body(std::string_view body);

// GET `url` on a client of its own and read the body (at most MAX_BODY_BYTES) as one JSON
// value. Failures: "no connection", "the network answered N", a read error's text,
// "unreadable response".
Result<nlohmann::json> fetch_json(const std::string& url, const FetchLimits& limits = {});

}  // namespace tarnwick::update
