#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick {

// One request from the page, as the page-side interface sends it:
// {"command": text, "args": any JSON value}.
struct PageRequest {
  std::string command;
  nlohmann::json args;  // an empty object when the request carries none
};

// Reads the JSON text of a page request. None when the text is not JSON, not an object, or
// has no text "command". Pure: no input or output.
std::optional<PageRequest> read_page_request(std::string_view text);

}  // namespace tarnwick
