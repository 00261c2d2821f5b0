/*
 * Asks the update endpoint whether a newer version is offered and answers in compact JSON, and
 * opens the offered page in the browser on request. A check looks for the opt-out marker, fetches
 * the reply and reduces it to an offer or the not-available result, which also stands for each
 * failure on the way. Opening is a separate call that tests its page afresh and relies on no
 * earlier check.
 */
#include "update/update.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "base/identity.h"
#include "base/text.h"
#include "platform/browser.h"
#include "platform/paths.h"
#include "update/version.h"

namespace tarnwick::update {
namespace {

// The ordered JSON type keeps members in the order they are added; the plain one would sort them
// by name.
std::string not_available() {
  nlohmann::ordered_json result;
  result["available"] = false;
  result["current"] = VERSION;
  return result.dump();
}

bool marker_present(const std::filesystem::path& data_dir) {
  std::error_code ec;
  // A dangling link or an empty folder counts: anything at that name.
  return std::filesystem::exists(
      std::filesystem::symlink_status(data_dir / NO_UPDATE_CHECK_MARKER, ec));
}

// A missing member, one of another type and an empty string all give the same empty text; testing
// the type first keeps `get` from throwing.
std::string text_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The page goes to another program as an address: no controls, no blanks, nothing malformed.
bool safe_to_hand_over(std::string_view page) {
  // Decoded first, because the controls U+0080 to U+009F take two bytes in UTF-8, and the same
  // byte values also occur inside ordinary letters.
  const std::optional<std::u32string> code_points = to_code_points(page);
  if (!code_points) return false;
  for (const char32_t c : *code_points)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_white_space(c)) return false;
  return true;
}

}  // namespace

CheckInputs default_check_inputs() {
  CheckInputs inputs;
  inputs.data_dir = platform::app_data_dir();
  return inputs;
}

std::string check_result_for_reply(const Result<nlohmann::json>& reply) {
  if (!reply) return not_available();

  // Points into `reply`, so it is valid only while that lives.
  const nlohmann::json* entry = nullptr;
  if (reply.value().is_object()) {
    const auto it = reply.value().find(PACKAGE_NAME);
    if (it != reply.value().end()) entry = &*it;
  }
  const std::string version = entry ? text_member(*entry, "version") : std::string();
  const std::string page = entry ? text_member(*entry, "page") : std::string();

  const auto offered = read_version(version);
  const auto current = read_version(VERSION);
  if (!offered || !current) return not_available();
  // An offer equal to the running version compares as 0 and is no update; an empty page fails the
  // prefix test.
  if (!is_update_page(page) || compare_versions(*offered, *current) <= 0) return not_available();

  nlohmann::ordered_json result;
  result["available"] = true;
  result["current"] = VERSION;
  result["page"] = page;
  result["version"] = version;
  return result.dump();
}

std::string check_for_update(const CheckInputs& inputs) {
  // Tested before the fetch, so with the marker present no request goes out.
  if (inputs.data_dir && marker_present(*inputs.data_dir)) return not_available();

  return check_result_for_reply(fetch_json(inputs.endpoint, inputs.limits));
}

std::string update_check() {
  return check_for_update(default_check_inputs());
}

bool is_update_page(std::string_view page) {
  // The root ends in a slash, so a longer host name that merely starts the same does not match.
  return page.starts_with(UPDATE_SITE_ROOT);
}

bool open_update_page(const std::string& page) {
  // The page comes from the caller, not from a stored check result, so the prefix is tested again
  // here.
  if (!is_update_page(page) || !safe_to_hand_over(page)) return false;
  return platform::launch_browser(page);
}

}  // namespace tarnwick::update
