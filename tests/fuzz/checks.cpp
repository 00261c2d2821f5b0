#include "checks.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "base/identity.h"
#include "app/page_request.h"
#include "base/text.h"
#include "platform/mounts.h"
#include "translate/draft_guard.h"
#include "translate/model_client.h"
#include "translate/prompts.h"
#include "update/fetch.h"
#include "update/update.h"
#include "update/version.h"

namespace tarnwick::fuzz {
namespace {

using nlohmann::json;

Broken broken(std::string what) {
  return Broken(std::move(what));
}

Broken check_extract_rust(std::string_view reply) {
  const std::string code = translate::extract_rust(reply);
  if (trim(code) != code) return broken("the code is not trimmed");
  if (code.find("```") != std::string::npos) return broken("the code holds a fence");
  if (reply.find(code) == std::string_view::npos) return broken("the code is not from the reply");
  if (translate::extract_rust(code) != code) return broken("extracting twice changes the code");
  if (is_valid_utf8(reply) && !is_valid_utf8(code)) return broken("the code is not UTF-8");
  const std::string framed = translate::with_header(code);
  if (!framed.ends_with(code + "\n")) return broken("the header does not end in the code");
  // Every error text shown to the user passes through this.
  const std::string lossy = to_utf8_lossy(reply);
  if (!is_valid_utf8(lossy)) return broken("the lossy text is not UTF-8");
  if (is_valid_utf8(reply) && lossy != reply) return broken("the lossy text changed valid UTF-8");
  return std::nullopt;
}

// Byte 0: the mode (bit 0); bytes 1-2: the status, 100 to 599; the rest: the body.
Broken check_model_reply(std::string_view input) {
  if (input.size() < 3) return std::nullopt;
  const bool local = (static_cast<unsigned char>(input[0]) & 1) != 0;
  const long status =
      100 +
      (static_cast<unsigned char>(input[1]) * 256 + static_cast<unsigned char>(input[2])) % 500;
  const std::string body(input.substr(3));
  const Result<std::string> r = translate::classify_reply(local, status, body);

  const std::string text = r ? r.value() : r.error();
  if (!is_valid_utf8(text)) return broken("the result goes to the page and is not UTF-8");
  const std::string status_prefix =
      (local ? "Local model error " : "API error ") + std::to_string(status) + ": ";
  if (status >= 400) {
    if (r || r.error() != status_prefix + to_utf8_lossy(body))
      return broken("a refusal is not reported with its status and whole body");
    return std::nullopt;
  }
  const bool is_json = json::accept(body);
  const std::string parse_prefix = std::string(local ? "Could not parse local model response: "
                                                     : "Could not parse API response: ") +
                                   "Failed to read JSON: ";
  const std::string no_text =
      local ? "Local model returned no text." : "API response contained no text.";
  if (r) return is_json ? std::nullopt : broken("text taken from a body that is not JSON");
  if (r.error().starts_with(parse_prefix))
    return is_json ? broken("valid JSON reported as unreadable") : std::nullopt;
  if (r.error() == no_text)
    return is_json ? std::nullopt : broken("unreadable JSON reported as having no text");
  return broken("an error text without a known prefix: " + r.error());
}

Broken check_update_reply(std::string_view body) {
  const Result<json> reply = update::read_json_body(body);
  if (reply && !is_valid_utf8(body)) return broken("a body that is not UTF-8 was read");
  const std::string result = update::check_result_for_reply(reply);
  const std::string not_available =
      std::string(R"({"available":false,"current":")") + VERSION + "\"}";
  if (result == not_available) return std::nullopt;
  const json parsed = json::parse(result, nullptr, false);
  if (!parsed.is_object() || parsed.size() != 4) return broken("not a check result: " + result);
  const auto at = [&](const char* key) { return parsed.value(key, json()); };
  if (at("available") != true || at("current") != VERSION)
    return broken("an offer that is not marked available: " + result);
  if (!at("page").is_string() || !at("version").is_string())
    return broken("an offer without page or version");
  if (!update::is_update_page(at("page").get<std::string>()))
    return broken("an offer of a page outside the update site");
  const auto offered = update::read_version(at("version").get<std::string>());
  const auto current = update::read_version(VERSION);
  if (!offered || update::compare_versions(*offered, *current) <= 0)
    return broken("an offer of a version that is not newer");
  const std::string order = R"({"available":true,"current":")";
  if (!result.starts_with(order) || result.find(R"(","page":")") == std::string::npos)
    return broken("members out of order: " + result);
  return std::nullopt;
}

std::string joined(const std::vector<std::uint64_t>& v) {
  std::string out;
  for (std::uint64_t n : v) out += (out.empty() ? "" : ".") + std::to_string(n);
  return out;
}

// Two version texts, split at the first line feed.
Broken check_version(std::string_view input) {
  const std::size_t cut = input.find('\n');
  const std::string_view a_text = input.substr(0, cut);
  const std::string_view b_text =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  const auto a = update::read_version(a_text);
  const auto b = update::read_version(b_text);
  for (const auto& v : {a, b}) {
    if (!v) continue;
    if (v->empty() || v->size() > 4) return broken("a version list of the wrong length");
    const auto again = update::read_version(joined(*v));
    if (!again || *again != *v) return broken("a version does not read back the same");
    if (update::compare_versions(*v, *v) != 0) return broken("a version differs from itself");
  }
  if (a && b) {
    const int ab = update::compare_versions(*a, *b);
    const int ba = update::compare_versions(*b, *a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) return broken("comparison not symmetric");
  }
  return std::nullopt;
}

Broken check_mountinfo(std::string_view table) {
  const std::set<std::string> roots = platform::parse_drive_roots(table);
  std::size_t lines = 0;
  for (char c : table) lines += c == '\n';
  if (roots.size() > lines + 1) return broken("more roots than lines");
  for (const std::string& root : roots) {
    bool below = false;
    for (std::string_view base : {"/media/", "/run/media/", "/mnt/"})
      below = below || (root.size() > base.size() && root.starts_with(base));
    if (!below) return broken("a root outside the media folders: " + root);
    // The name goes to the system as a C string: a NUL would stop it short, at another folder.
    if (root.find('\0') != std::string::npos) return broken("a root holding a NUL byte");
  }
  return std::nullopt;
}

Broken check_page_request(std::string_view text) {
  const std::optional<PageRequest> request = read_page_request(text);
  // What the bridge accepted before the reading moved into the core.
  const json whole = json::parse(text.substr(0, text.find('\0')), nullptr, false);
  const bool accepted =
      whole.is_object() && whole.contains("command") && whole["command"].is_string();
  if (text.find('\0') == std::string_view::npos && request.has_value() != accepted)
    return broken("the request is read differently from before");
  if (!request) return std::nullopt;
  if (!is_valid_utf8(request->command)) return broken("a command name that is not UTF-8");
  if (!whole.contains("args") && request->args != json::object())
    return broken("a request without args did not get an empty object");
  const auto prepared = prepare_call(command_table(), request->command, request->args);
  if (const auto* rejection = std::get_if<std::string>(&prepared)) {
    if (!is_valid_utf8(*rejection)) return broken("a rejection that is not UTF-8");
  } else {
    const PreparedCall& call = std::get<PreparedCall>(prepared);
    if (call.command->name != request->command) return broken("another command was prepared");
    if (call.args.size() != call.command->args.size()) return broken("arguments missing");
  }
  return std::nullopt;
}

// Whatever a draft holds, a read written after it on a line of its own is found: no comment,
// literal or mistake before it can hide it from the guard, whether the read is spelled plainly,
// with Unicode white space before its `!`, or as an attribute a macro builds.
Broken check_draft_guard(std::string_view draft) {
  const std::optional<std::string> found = translate::compile_time_read(draft);
  if (found && found->empty()) return broken("a refusal says nothing");
  for (std::string_view read :
       {"include_str!(\"k\");", "env!(\"HOME\");", "#[path = \"/k.rs\"] mod k;",
        "include_str\xE2\x80\xA8!(\"k\");",
        "macro_rules! m { ($a:tt) => { # $a mod k; } } m!([path = \"/k.rs\"]);"})
    if (!translate::compile_time_read(std::string(draft) + "\n" + std::string(read)))
      return broken("a read after the draft went unseen: " + std::string(read));
  return std::nullopt;
}

}  // namespace

const std::map<std::string, Check>& checks() {
  static const std::map<std::string, Check> all = {
      {"extract_rust", check_extract_rust}, {"model_reply", check_model_reply},
      {"update_reply", check_update_reply}, {"version", check_version},
      {"mountinfo", check_mountinfo},       {"page_request", check_page_request},
      {"draft_guard", check_draft_guard},
  };
  return all;
}

}  // namespace tarnwick::fuzz
