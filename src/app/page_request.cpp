#include "app/page_request.h"

#include <utility>

namespace tarnwick {

std::optional<PageRequest> read_page_request(std::string_view text) {
  nlohmann::json request = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!request.is_object()) return std::nullopt;
  const auto command = request.find("command");
  if (command == request.end() || !command->is_string()) return std::nullopt;
  PageRequest read{command->get<std::string>(), nlohmann::json::object()};
  // Moved, never copied: copying recurses once per level, and the page may nest deeply.
  if (const auto args = request.find("args"); args != request.end()) read.args = std::move(*args);
  return read;
}

}  // namespace tarnwick
