#include "translate/model_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tarnwick::translate {
namespace {

using nlohmann::json;

// Deeper structures are dropped while parsing: the reply text sits four levels down, and
// nothing deeper is ever looked at.
constexpr int MAX_JSON_DEPTH = 256;

struct Texts {
  const char* status_prefix;
  const char* parse_prefix;
  const char* no_text;
};
constexpr Texts HOSTED_TEXTS = {
    "API error ", "Could not parse API response: ", "API response contained no text."};
constexpr Texts LOCAL_TEXTS = {"Local model error ", "Could not parse local model response: ",
                               "Local model returned no text."};

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Reply {
  long status = 0;
  std::string body;
};

// One blocking POST. Fails with curl's one-line description of a transport failure.
Result<Reply> post_json(const std::string& url, const std::vector<std::string>& headers,
                        const std::string& body) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Failure{"could not start the HTTP client"};
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const std::string& h : headers) {
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) return Failure{"out of memory"};
    list.release();
    list.reset(next);
  }
  Reply reply;
  char error[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The API key travels in a header: once on HTTPS, never follow a redirect down to HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                   url.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return Failure{error[0] ? std::string(error) : curl_easy_strerror(rc)};
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// The string at `path` (member names and array index 0), if every step has the right type.
const json* text_at(const json& root, std::initializer_list<const char*> path) {
  const json* node = &root;
  for (const char* step : path) {
    if (step == nullptr) {
      if (!node->is_array() || node->empty()) return nullptr;
      node = &(*node)[0];
    } else {
      if (!node->is_object()) return nullptr;
      auto it = node->find(step);
      if (it == node->end()) return nullptr;
      node = &*it;
    }
  }
  return node->is_string() ? node : nullptr;
}

}  // namespace

std::string server_base(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

Result<std::string> classify_reply(bool local, long status, const std::string& body) {
  const Texts& texts = local ? LOCAL_TEXTS : HOSTED_TEXTS;
  if (status >= 400)
    return Failure{texts.status_prefix + std::to_string(status) + ": " + to_utf8_lossy(body)};

  json parsed;
  try {
    const json::parser_callback_t limit_depth = [](int depth, json::parse_event_t event, json&) {
      return !(depth > MAX_JSON_DEPTH && (event == json::parse_event_t::object_start ||
                                          event == json::parse_event_t::array_start));
    };
    parsed = json::parse(body, limit_depth);
  } catch (const json::exception& e) {
    // The parser quotes the bytes it choked on, which may not be valid UTF-8.
    return Failure{texts.parse_prefix +
                   to_utf8_lossy(std::string("Failed to read JSON: ") + e.what())};
  }
  const json* text = local ? text_at(parsed, {"choices", nullptr, "message", "content"})
                           : text_at(parsed, {"content", nullptr, "text"});
  if (!text) return Failure{texts.no_text};
  return text->get<std::string>();
}

Result<std::string> ask_model(const std::string& url, bool local, const std::string& api_key,
                              const std::string& system, const std::string& user) {
  json body;
  std::vector<std::string> headers = {"content-type: application/json",
                                      // curl would otherwise wait for 100-continue on big bodies
                                      "Expect:"};
  if (local) {
    body = {{"model", LOCAL_MODEL},
            {"max_tokens", MAX_TOKENS},
            {"messages", json::array({{{"role", "system"}, {"content", system}},
                                      {{"role", "user"}, {"content", user}}})}};
  } else {
    body = {{"model", HOSTED_MODEL},
            {"max_tokens", MAX_TOKENS},
            {"system", system},
            {"messages", json::array({{{"role", "user"}, {"content", user}}})}};
    // A line break would end the header and start another one of the key's choosing.
    if (api_key.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return Failure{
          "Network error: the API key cannot be sent in a header (it holds a line "
          "break or a NUL character)"};
    // "name;" is how curl sends a header with an empty value; "name:" would drop it.
    headers.push_back(api_key.empty() ? "x-api-key;" : "x-api-key: " + api_key);
    headers.push_back("anthropic-version: 2023-06-01");
  }
  // Texts that are not valid UTF-8 are sent with replacement characters rather than refused.
  const std::string payload = body.dump(-1, ' ', false, json::error_handler_t::replace);

  Result<Reply> sent = post_json(url, headers, payload);
  if (!sent) {
    if (local)
      return Failure{
          "Local mode couldn't reach a model server. Open LM Studio (or Ollama), load a code "
          "model, and start its local server \u2014 then try again. (Expecting it at " +
          server_base(url) + ")"};
    return Failure{"Network error: " + to_utf8_lossy(sent.error())};
  }
  return classify_reply(local, sent.value().status, sent.value().body);
}

Result<std::string> ask_model(bool local, const std::string& api_key, const std::string& system,
                              const std::string& user) {
  return ask_model(std::string(local ? LOCAL_URL : HOSTED_URL), local, api_key, system, user);
}

}  // namespace tarnwick::translate
