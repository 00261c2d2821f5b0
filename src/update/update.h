#pragma once

#include <string>

namespace tarnwick::update {

// What `update_check` answers when its task ends abnormally.
inline constexpr const char* ABNORMAL_END_RESULT = R"({"available":false})";

// Body of `update_check`: the check result as compact JSON text.
std::string update_check();

// Body of `open_update_page`: whether the browser launcher was started for `page`.
bool open_update_page(const std::string& page);

}  // namespace tarnwick::update
