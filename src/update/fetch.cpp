#include "update/fetch.h"

#include <curl/curl.h>

#include <memory>

#include "base/text.h"

namespace tarnwick::update {
namespace {

// Deeper documents are refused before parsing, so no later walk over the value can
// exhaust the stack. The update reply is two levels deep.
constexpr int MAX_NESTING = 64;

struct Body {
  std::string bytes;
  bool cut = false;  // the cap was passed and the transfer stopped on purpose
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  const std::size_t room = MAX_BODY_BYTES - body->bytes.size();
  if (n > room) {
    body->bytes.append(data, room);
    body->cut = true;
    return 0;  // stops the transfer: nothing past the cap is ever read
  }
  body->bytes.append(data, n);
  return n;
}

bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Result<nlohmann::json> read_json_body(std::string_view body) {
  if (!is_valid_utf8(body)) return Failure{"the response is not UTF-8 text"};
  if (!nesting_within(body, MAX_NESTING)) return Failure{"unreadable response"};
  nlohmann::json value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Failure{"unreadable response"};
  return value;
}

Result<nlohmann::json> fetch_json(const std::string& url, const FetchLimits& limits) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Failure{"no connection"};

  Body body;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  // Runs on a worker thread: time-outs must not rely on signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return Failure{"no connection"};
  if (status >= 400) return Failure{"the network answered " + std::to_string(status)};
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.cut))
    return Failure{curl_easy_strerror(rc)};

  return read_json_body(body.bytes);
}

}  // namespace tarnwick::update
