#include "translate/model_client.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/text.h"
#include "platform/sockets.h"

namespace tarnwick::translate {
namespace {

using nlohmann::json;

// Deeper structures are dropped while parsing: the reply text sits four levels down, and
// nothing deeper is ever looked at.
constexpr int MAX_JSON_DEPTH = 256;

// Redirects followed within one origin before the last one's answer is taken as it is.
constexpr int MAX_REDIRECTS = 10;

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

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Reply {
  long status = 0;
  std::string body;
};

// How one request ended when it brought no reply.
struct NotSent {
  enum Kind {
    transport,  // the HTTP client could not complete it: `text` is its description
    refused,    // stopped on purpose: `text` is the whole message for the user
  } kind;
  std::string text;
};

// What the transfer callbacks share with the request.
struct Transfer {
  std::string body;
  bool too_large = false;
  bool local = false;
  std::string refusal;  // why the request was stopped before it was sent
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > MAX_REPLY_BYTES) {
    t->too_large = true;
    return 0;  // ends the transfer: the rest is never read
  }
  t->body.append(data, n);
  return n;
}

// Runs once the connection stands and before anything is sent. A local server on this machine
// must belong to this user, root or a system account; another user's gets nothing.
int check_server(void* user, char* server_ip, char* our_ip, int server_port, int our_port) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->local) return CURL_PREREQFUNC_OK;
  const auto server = platform::parse_ip(server_ip ? server_ip : "");
  const auto ours = platform::parse_ip(our_ip ? our_ip : "");
  if (!server || !ours || !platform::is_loopback(*server)) return CURL_PREREQFUNC_OK;
  const std::optional<unsigned> owner =
      platform::tcp_peer_owner(*ours, our_port, *server, server_port);
  if (!owner || platform::trusted_server_owner(*owner)) return CURL_PREREQFUNC_OK;
  t->refusal = "Local mode sent nothing: the server on port " + std::to_string(server_port) +
               " belongs to another user of this computer (user id " + std::to_string(*owner) +
               ").";
  return CURL_PREREQFUNC_ABORT;
}

// Scheme, host and port of `url`, lower-cased; empty when it cannot be read.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string origin;
  for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    origin += text;
    origin += '|';
    curl_free(text);
  }
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin;
}

// One blocking POST, following redirects only within the origin of `url`: the key in the
// headers goes nowhere else, and a local request never leaves its server. A local request
// goes straight to its server, whatever proxy the environment names.
std::variant<Reply, NotSent> post_json(const std::string& url,
                                       const std::vector<std::string>& headers,
                                       const std::string& body, bool local) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return NotSent{NotSent::transport, "could not start the HTTP client"};
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const std::string& h : headers) {
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) return NotSent{NotSent::transport, "out of memory"};
    list.release();
    list.reset(next);
  }
  const std::string origin = origin_of(url);
  std::string target = url;
  for (int redirects = 0;; ++redirects) {
    Transfer transfer;
    transfer.local = local;
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    if (local) curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BYTES));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, check_server);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(c);
    if (!transfer.refusal.empty()) return NotSent{NotSent::refused, transfer.refusal};
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return NotSent{NotSent::refused, std::string(local ? "Local model error" : "API error") +
                                           ": the reply was larger than 64 MiB and was not read."};
    if (rc != CURLE_OK)
      return NotSent{NotSent::transport, error[0] ? std::string(error) : curl_easy_strerror(rc)};

    Reply reply{0, std::move(transfer.body)};
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (reply.status < 300 || reply.status >= 400 || !location || redirects == MAX_REDIRECTS)
      return reply;
    const std::string next = location;
    if (origin_of(next) != origin || origin.empty()) {
      std::string host = next;
      if (std::unique_ptr<CURLU, UrlDeleter> u(curl_url()); u) {
        char* h = nullptr;
        if (curl_url_set(u.get(), CURLUPART_URL, next.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &h, 0) == CURLUE_OK) {
          host = h;
          curl_free(h);
        }
      }
      return NotSent{NotSent::refused,
                     local ? "Local model error: the server sent the request on to another "
                             "address (" + to_utf8_lossy(host) +
                                 "); local requests stay on the local server."
                           : "Network error: the API sent the request on to another host (" +
                                 to_utf8_lossy(host) + "); your key is only sent to its own host."};
    }
    target = next;
  }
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

  std::variant<Reply, NotSent> sent = post_json(url, headers, payload, local);
  if (const auto* failed = std::get_if<NotSent>(&sent)) {
    if (failed->kind == NotSent::refused) return Failure{failed->text};
    if (local)
      return Failure{
          "Local mode couldn't reach a model server. Open LM Studio (or Ollama), load a code "
          "model, and start its local server \u2014 then try again. (Expecting it at " +
          server_base(url) + ")"};
    return Failure{"Network error: " + to_utf8_lossy(failed->text)};
  }
  const Reply& reply = std::get<Reply>(sent);
  return classify_reply(local, reply.status, reply.body);
}

Result<std::string> ask_model(bool local, const std::string& api_key, const std::string& system,
                              const std::string& user) {
  return ask_model(std::string(local ? LOCAL_URL : HOSTED_URL), local, api_key, system, user);
}

}  // namespace tarnwick::translate
