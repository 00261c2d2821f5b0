#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/fetch.h"

namespace tarnwick::update {

// The maker's site: only pages under this root are offered or opened.
inline constexpr const char* UPDATE_SITE_ROOT = "https://updates.tarnwick.org/";
inline constexpr const char* UPDATE_ENDPOINT = "https://updates.tarnwick.org/updates.json";

// Anything at this name in the application data folder turns the check off.
inline constexpr const char* NO_UPDATE_CHECK_MARKER = "no-update-check";

// What `update_check` answers when its task ends abnormally.
inline constexpr const char* ABNORMAL_END_RESULT = R"({"available":false})";

// What one check reads: where to ask, where the marker may be, how long to wait.
struct CheckInputs {
  std::string endpoint = UPDATE_ENDPOINT;
  std::optional<std::filesystem::path> data_dir;  // none: the marker is not looked for
  FetchLimits limits;
};

// The inputs `update_check` uses: the compiled-in endpoint and this user's data folder.
CheckInputs default_check_inputs();

// The check result for what the fetch of the update endpoint gave: the offer in `reply`
// when it is newer and its page lies under the update site root, else the not-available
// result. Pure: no input or output.
std::string check_result_for_reply(const Result<nlohmann::json>& reply);

// One fresh check: the check result as compact JSON text. Never throws for outside input.
std::string check_for_update(const CheckInputs& inputs);

// Body of `update_check`: the check result as compact JSON text.
std::string update_check();

// Whether `page` lies under the update site root (exact, case-sensitive prefix).
bool is_update_page(std::string_view page);

// Body of `open_update_page`: whether the browser launcher was started for `page`.
bool open_update_page(const std::string& page);

}  // namespace tarnwick::update
