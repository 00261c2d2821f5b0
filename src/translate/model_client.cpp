/*
 * Sends a prompt to a hosted or a local model over HTTP and turns the answer, or whatever went
 * wrong, into a reply or a message for the user. ask_model builds the JSON body and headers for
 * the mode, then loops: exchange runs the request through libcurl, read_reply interprets the
 * answer, and retry_reason, server_retry_wait and backoff_wait settle whether and when a hosted
 * request goes out again. Failures travel as plain text, and unreachable_reason recognises them by
 * their opening words, so the wording built here and the wording matched there must change
 * together.
 */
#include "translate/model_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <variant>

#include "base/text.h"
#include "platform/sockets.h"
#include "platform/stop.h"

namespace tarnwick::translate {
namespace {

using nlohmann::json;

// Deeper structures are dropped while parsing: the reply text sits four levels down, and
// nothing deeper is ever looked at.
constexpr int MAX_JSON_DEPTH = 256;

// Redirects followed within one origin before the last one's answer is taken as it is.
constexpr int MAX_REDIRECTS = 10;

// The error wording of one mode. status_prefix ends in a space and the status digits follow it
// directly; unreachable_reason cuts three characters from that spot, so nothing may come between
// them.
struct Texts {
  const char* status_prefix;
  const char* parse_prefix;
  const char* no_text;
};
constexpr Texts HOSTED_TEXTS = {
    "API error ", "Could not parse API response: ", "API response contained no text."};
constexpr Texts LOCAL_TEXTS = {"Local model error ", "Could not parse local model response: ",
                               "Local model returned no text."};

// Every exchange passes through here first; call_once makes threads that arrive together wait
// until the one global initialisation is done.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters pair each libcurl object with its own release call, so the many early returns in
// exchange free what they hold.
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
  std::optional<std::string> retry_after_ms, retry_after;  // the server's headers
};

// How one request ended when it brought no reply.
struct NotSent {
  enum Kind {
    transport,  // the HTTP client could not complete it: `text` is its description
    refused,    // stopped on purpose: `text` is the whole message for the user
  } kind;
  std::string text;
  bool reset_before_reply = false;  // the connection went before any byte of an answer
};

// One exchange with a server: the request's form and its limits.
struct Exchange {
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;  // none: GET
  // Besides choosing the error wording, this bypasses proxies and turns on the owner check in
  // check_server.
  bool local = false;
  // Not owned. Null means the exchange cannot be interrupted and runs until curl ends it.
  const platform::StopSignal* stop = nullptr;
  std::chrono::milliseconds connect_limit = CONNECT_LIMIT;
  std::chrono::milliseconds whole_limit{0};  // 0: none
};

// Takes the first header of that name from the last response on the handle. The value is copied
// because curl's pointer does not outlive the next transfer or reset.
std::optional<std::string> header_of(CURL* c, const char* name) {
  curl_header* h = nullptr;
  if (curl_easy_header(c, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value)
    return std::nullopt;
  return std::string(h->value);
}

// What the transfer callbacks share with the request.
struct Transfer {
  std::string body;
  // Set by append_body so that exchange can tell its own cut-off from an ordinary write error,
  // which curl would report the same way.
  bool too_large = false;
  bool local = false;
  std::string refusal;  // why the request was stopped before it was sent
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body held in memory never grows past MAX_REPLY_BYTES; a body
  // of exactly that size is still accepted.
  if (t->body.size() + n > MAX_REPLY_BYTES) {
    t->too_large = true;
    return 0;  // ends the transfer: the rest is never read
  }
  t->body.append(data, n);
  return n;
}

// Runs once the connection stands and before anything is sent. A local server on this machine,
// at whatever address it was reached, must belong to this user, root or a system account;
// another user's, or one whose owner cannot be told, gets nothing.
int check_server(void* user, char* server_ip, char* our_ip, int server_port, int our_port) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->local) return CURL_PREREQFUNC_OK;
  const auto server = platform::parse_ip(server_ip ? server_ip : "");
  const auto ours = platform::parse_ip(our_ip ? our_ip : "");
  // The owner can only be looked up for a connection whose other end is on this computer; a server
  // elsewhere on the network passes without that check.
  if (!server || !ours || !platform::tcp_peer_is_local(*ours, our_port, *server, server_port))
    return CURL_PREREQFUNC_OK;
  const std::optional<unsigned> owner =
      platform::tcp_peer_owner(*ours, our_port, *server, server_port);
  if (owner && platform::trusted_server_owner(*owner)) return CURL_PREREQFUNC_OK;
  const std::string port = std::to_string(server_port);
  // The abort code alone carries no explanation, so the message is left in the shared Transfer,
  // where exchange looks for it before it looks at curl's result.
  t->refusal = owner ? "Local mode sent nothing: the server on port " + port +
                           " belongs to another user of this computer (user id " +
                           std::to_string(*owner) + ")."
                     : "Local mode sent nothing: the server on port " + port +
                           " is on this computer, but who runs it could not be told.";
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

// Runs the transfer set up on `c` to its end, or until `stop` is requested: then it is dropped
// at once and its connection closed.
CURLcode perform(CURL* c, const platform::StopSignal* stop) {
  // Without a stop signal there is nothing to watch, so the simple blocking call does. Otherwise
  // the multi interface is used, because it can wait on the network and on the stop signal
  // together.
  if (!stop) return curl_easy_perform(c);
  // A stop that was requested earlier ends the call before a connection is opened.
  if (stop->requested()) return CURLE_ABORTED_BY_CALLBACK;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                              &curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  for (int running = 1; running;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_RECV_ERROR;
      break;
    }
    if (!running) break;
    curl_waitfd wake{stop->fd(), CURL_WAIT_POLLIN, 0};
    const bool has_fd = stop->fd() >= 0;
    // A descriptor wakes the poll as soon as the stop is requested, so a second between checks is
    // enough. Without one the flag has to be polled, and 50 ms bounds how late a stop is noticed.
    curl_multi_poll(multi.get(), has_fd ? &wake : nullptr, has_fd ? 1 : 0, has_fd ? 1000 : 50,
                    nullptr);
    if (stop->requested()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
  }
  int left = 0;
  // The multi interface hands over the transfer's own result only through this queue. It is used
  // only while rc is still CURLE_OK, so a stop or a failure noted in the loop is not overwritten.
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
    if (msg->msg == CURLMSG_DONE && rc == CURLE_OK) rc = msg->data.result;
  // The easy handle belongs to the caller, who goes on to query it, so it is detached before
  // `multi` is cleaned up on return.
  curl_multi_remove_handle(multi.get(), c);
  return rc;
}

// One blocking exchange, following redirects only within the origin of `url`: the key in the
// headers goes nowhere else, and a local request never leaves its server. A local request
// goes straight to its server, whatever proxy the environment names.
std::variant<Reply, NotSent> exchange(const Exchange& ex) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return NotSent{NotSent::transport, "could not start the HTTP client"};
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const std::string& h : ex.headers) {
    // On failure curl_slist_append returns null and leaves the old list intact, still owned by
    // `list`. On success it returns the head, which from the second header on is the same pointer;
    // release() before reset() keeps reset from freeing the list it is about to hold.
    curl_slist* next = curl_slist_append(list.get(), h.c_str());
    if (!next) return NotSent{NotSent::transport, "out of memory"};
    list.release();
    list.reset(next);
  }
  const bool local = ex.local;
  // Taken once from the first URL, not from each hop, so a chain of redirects cannot drift away
  // step by step.
  const std::string origin = origin_of(ex.url);
  std::string target = ex.url;
  // Each turn sends one request. With MAX_REDIRECTS at 10 there are at most eleven: the first and
  // ten followed redirects. Every hop is set up again from `ex`, so a POST stays a POST with the
  // same body whatever 3xx status sent it on.
  for (int redirects = 0;; ++redirects) {
    // Fresh for each hop, so the body of a redirect response does not end up in front of the real
    // reply.
    Transfer transfer;
    transfer.local = local;
    char error[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    // Clears every option of the previous hop, whose callbacks and error buffer pointed at
    // variables that no longer exist. All the options below must therefore be set on every turn.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects by itself: it would send the request on before the origin
    // check below could run.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    if (local) curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ex.connect_limit.count()));
    if (ex.whole_limit.count() > 0)
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(ex.whole_limit.count()));
    // Keeps curl from using signals for its timeouts, which is not safe in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // curl keeps the pointer and does not copy the list, so `list` has to live through all hops.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    if (ex.body) {
      // Not copied either: the string inside `ex` must stay unchanged until the transfer ends. The
      // explicit size keeps curl from measuring it with strlen.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, ex.body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body->size()));
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    // Refuses a reply whose announced length is already too large. append_body counts the bytes
    // that actually arrive, which covers replies that announce no length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BYTES));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, check_server);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = perform(c, ex.stop);
    // The order of these checks matters. A stop and a refusal by check_server both end as an
    // aborted transfer, so the causes recorded on our side are asked before curl's code. A stop
    // wins even when the reply has just arrived in full.
    if (ex.stop && ex.stop->requested()) return NotSent{NotSent::refused, "Stopped."};
    if (!transfer.refusal.empty()) return NotSent{NotSent::refused, transfer.refusal};
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return NotSent{NotSent::refused, std::string(local ? "Local model error" : "API error") +
                                           ": the reply was larger than " +
                                           std::to_string(MAX_REPLY_BYTES >> 20) +
                                           " MiB and was not read."};
    if (rc != CURLE_OK) {
      // curl's buffer holds the detailed description when there is one; the generic text for the
      // code stands in when it was left empty.
      NotSent failed{NotSent::transport, error[0] ? std::string(error) : curl_easy_strerror(rc)};
      long header_bytes = 0, os_error = 0;
      curl_easy_getinfo(c, CURLINFO_HEADER_SIZE, &header_bytes);
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_error);
      // Sent whole or in part, then nothing came back but the connection's end.
      failed.reset_before_reply =
          header_bytes == 0 && transfer.body.empty() &&
          (rc == CURLE_GOT_NOTHING || ((rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR) &&
                                       (os_error == ECONNRESET || os_error == EPIPE)));
      return failed;
    }

    Reply reply{0, std::move(transfer.body), header_of(c, "retry-after-ms"),
                header_of(c, "retry-after")};
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    // A 3xx without a usable Location, or one past the redirect limit, is returned like any other
    // reply. Its status is below 400, so read_reply will then try to read its body as JSON.
    if (reply.status < 300 || reply.status >= 400 || !location || redirects == MAX_REDIRECTS)
      return reply;
    // The pointer belongs to the curl handle and would not survive the reset at the top of the
    // loop, so the URL is copied. curl has already made it absolute, even if the server sent a
    // relative one.
    const std::string next = location;
    // origin_of gives an empty string for a URL it cannot read, and two such strings would compare
    // equal; the second test refuses that case.
    if (origin_of(next) != origin || origin.empty()) {
      // Shown in full when no host can be picked out of it.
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
    // A null step stands for element 0 of an array. The hosted path {"content", nullptr, "text"}
    // thus reads content[0].text, and later elements are not looked at. The returned pointer leads
    // into `root` and is valid only as long as that is.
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

// What a finished HTTP exchange means: the reply, or the error text of the mode.
Result<ModelReply> read_reply(bool local, long status, const std::string& body) {
  const Texts& texts = local ? LOCAL_TEXTS : HOSTED_TEXTS;
  if (status >= 400)
    return Failure{texts.status_prefix + std::to_string(status) + ": " + to_utf8_lossy(body)};

  json parsed;
  try {
    // Returning false for a start event makes the parser discard that object or array and carry
    // on, so excessive nesting does not by itself make the reply unreadable.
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
  // Why the model stopped: at the token limit the reply is only the beginning of one.
  const json* stopped = local ? text_at(parsed, {"choices", nullptr, "finish_reason"})
                              : text_at(parsed, {"stop_reason"});
  const bool cut = stopped && *stopped == (local ? "length" : "max_tokens");
  ModelReply reply{text->get<std::string>(), cut};
  // What the request cost, as the server counted it; 0 where it does not say.
  const auto count = [&](const char* name) -> std::uint64_t {
    // A missing or oddly formed usage block must not spoil a good reply, so each step is tested
    // and falls back to 0. Negative or fractional counts also give 0, since they are not stored as
    // unsigned integers.
    if (!parsed.is_object()) return 0;
    const auto usage = parsed.find("usage");
    if (usage == parsed.end() || !usage->is_object()) return 0;
    const auto n = usage->find(name);
    return n != usage->end() && n->is_number_unsigned() ? n->get<std::uint64_t>() : 0;
  };
  reply.tokens_in = count(local ? "prompt_tokens" : "input_tokens");
  reply.tokens_out = count(local ? "completion_tokens" : "output_tokens");
  return reply;
}

// A 404 most often means the server knows no model of that name: say where it is set.
std::string not_found_hint(const ModelCall& call, const std::string& model) {
  if (call.local)
    return "\n\nThe server has no model named \u201c" + to_utf8_lossy(model) +
           "\u201d, or nothing at " + to_utf8_lossy(call.url) +
           ". Set the name it uses under \u2699 \u2192 Local model, or its address under "
           "\u2699 \u2192 Local server address.";
  return "\n\nThe hosted service has no model named \u201c" + to_utf8_lossy(model) +
         "\u201d. Set another under \u2699 \u2192 Hosted model.";
}

std::string lower(std::string text) {
  // The cast matters: tolower is undefined for negative values, which the bytes of non-ASCII UTF-8
  // text become where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A number of `unit`s, written as a decimal number that is not negative; none otherwise.
std::optional<std::chrono::milliseconds> read_wait(const std::string& text, double unit_ms) {
  const std::string t(trim(text));
  // Allowing only digits and dots rules out signs, exponents, hex and "inf", all of which strtod
  // would accept. An HTTP date fails here too, which sends server_retry_wait on to its date
  // parser.
  if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(t.c_str(), &end);
  // strtod must have used up the whole text: "1.2.3" stops at the second dot and "." is not a
  // number at all, so both give none.
  if (end != t.c_str() + t.size() || !std::isfinite(value)) return std::nullopt;
  // Rounded up so the wait is never shorter than the server asked: "1.5" seconds gives 1500 ms,
  // and "0.0004" seconds gives 1 ms rather than 0.
  const double ms = std::ceil(value * unit_ms);
  // Converting a huge double to an integer would be undefined. The maximum stands for "too long",
  // which server_retry_wait rejects against its limit.
  if (ms > 1e12) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

double jitter() {
  // One generator per thread, so concurrent requests need no lock, each seeded separately so that
  // their retries spread out.
  thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

}  // namespace

std::string server_base(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const size_t path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

bool is_web_address(const std::string& url) {
  // The URL parser would read "http:///v1" as the host "v1".
  const size_t authority = url.find("://");
  if (authority == std::string::npos || authority + 3 >= url.size() || url[authority + 3] == '/')
    return false;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  // The URL parser may accept other schemes that curl supports, so the two usable ones are checked
  // by name. `ok` comes first because scheme and host can still be null when a part could not be
  // read.
  ok = ok && (lower(scheme) == "http" || lower(scheme) == "https") && host[0] != '\0';
  curl_free(scheme);
  curl_free(host);
  return ok;
}

std::string url_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  char* host = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return {};
  std::string h = host;
  curl_free(host);
  return h;
}

bool reaches_private_network(const std::string& url) {
  const std::vector<platform::IpAddress> addresses = platform::resolve_host(url_host(url));
  // all_of is true for an empty range, so a failed lookup has to be excluded explicitly. A single
  // public address among several makes the answer false.
  return !addresses.empty() &&
         std::all_of(addresses.begin(), addresses.end(), platform::is_private);
}

std::vector<std::string> list_models(const std::string& chat_url, std::chrono::milliseconds limit) {
  if (!is_web_address(chat_url)) return {};
  Exchange ex;
  ex.url = server_base(chat_url) + "/v1/models";
  ex.local = true;
  // Connecting may not take longer than the whole query: with the default of 4 s, the 30 s
  // CONNECT_LIMIT shrinks to 4 s.
  ex.connect_limit = std::min(limit, CONNECT_LIMIT);
  ex.whole_limit = limit;
  const std::variant<Reply, NotSent> sent = exchange(ex);
  const Reply* reply = std::get_if<Reply>(&sent);
  if (!reply || reply->status != 200) return {};
  std::vector<std::string> names;
  try {
    const json parsed = json::parse(reply->body);
    // `parsed` is const, and operator[] on a const object requires the key to exist, hence
    // contains() first.
    if (!parsed.is_object() || !parsed.contains("data") || !parsed["data"].is_array()) return {};
    for (const json& model : parsed["data"]) {
      const json* id = text_at(model, {"id"});
      // An entry without a usable id is skipped and the rest of the list still counts.
      if (!id || id->get_ref<const std::string&>().empty()) continue;
      const std::string name = to_utf8_lossy(id->get<std::string>());
      // A linear search keeps the server's order while dropping repeated names.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  } catch (const json::exception&) {
    return {};
  }
  return names;
}

std::optional<std::string> retry_reason(long status, const std::string& body) {
  switch (status) {
    case 429: {
      // Retrying changes nothing until someone raises the limit.
      const std::string text = lower(body);
      for (const char* spent : {"spend limit", "spending limit", "usage limit", "credit balance"})
        if (text.find(spent) != std::string::npos) return std::nullopt;
      return "The hosted service is limiting requests (429)";
    }
    case 529:
      return "The hosted service is overloaded (529)";
    case 503:
      return "The hosted service is unavailable (503)";
    case 500:
    case 502:
    case 504:
      return "The hosted service had a server error (" + std::to_string(status) + ")";
    default:
      return std::nullopt;
  }
}

std::optional<std::chrono::milliseconds> server_retry_wait(
    const std::optional<std::string>& retry_after_ms, const std::optional<std::string>& retry_after,
    std::chrono::system_clock::time_point now) {
  std::optional<std::chrono::milliseconds> wait;
  if (retry_after_ms) wait = read_wait(*retry_after_ms, 1.0);
  // The seconds header is consulted only when the millisecond one is absent or unreadable. A
  // readable retry-after-ms above the limit gives none, even if retry-after is shorter.
  if (!wait && retry_after) {
    wait = read_wait(*retry_after, 1000.0);
    if (!wait) {
      const time_t when = curl_getdate(std::string(trim(*retry_after)).c_str(), nullptr);
      if (when != -1)
        wait = std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::from_time_t(when) - now));
    }
  }
  // A longer request is dropped, not shortened: "90" seconds is 90000 ms, above the 60000 ms
  // limit, so ask_model falls back to backoff_wait.
  if (!wait || *wait > RETRY_AFTER_LIMIT) return std::nullopt;
  return wait;
}

std::chrono::milliseconds backoff_wait(int n, double jitter) {
  const double base =
      static_cast<double>(RETRY_BASE_WAIT.count()) * std::ldexp(1.0, std::min(n, 20));
  const double ms = base * (1.0 + 0.25 * std::clamp(jitter, 0.0, 1.0));
  // The cap applies after the random part. Retry 0 waits 500 to 625 ms and retry 1 waits 1000 to
  // 1250 ms, while from retry 4 on it is 8000 ms whatever the jitter.
  return std::min(RETRY_MAX_WAIT, std::chrono::milliseconds(static_cast<long long>(ms)));
}

Result<std::string> classify_reply(bool local, long status, const std::string& body) {
  Result<ModelReply> reply = read_reply(local, status, body);
  if (!reply) return Failure{reply.error()};
  return std::move(reply.value().text);
}

Result<ModelReply> ask_model(const ModelCall& call, const std::string& system,
                             const std::string& user) {
  const bool local = call.local;
  const std::string model =
      !call.model.empty() ? call.model : std::string(local ? LOCAL_MODEL : HOSTED_MODEL);
  json body;
  Exchange ex;
  ex.url = call.url;
  ex.local = local;
  ex.stop = call.stop;
  ex.connect_limit = call.connect_limit;
  ex.headers = {"content-type: application/json",
                // curl would otherwise wait for 100-continue on big bodies
                "Expect:"};
  // The two forms differ in where the system text goes: a message with its own role for a local
  // server, a top-level field for the hosted one. The local branch adds no key header, so a key
  // present in `call` is not sent.
  if (local) {
    body = {{"model", model},
            {"max_tokens", MAX_TOKENS},
            {"messages", json::array({{{"role", "system"}, {"content", system}},
                                      {{"role", "user"}, {"content", user}}})}};
  } else {
    body = {{"model", model},
            {"max_tokens", MAX_TOKENS},
            {"system", system},
            {"messages", json::array({{{"role", "user"}, {"content", user}}})}};
    // A line break would end the header and start another one of the key's choosing.
    if (call.api_key.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return Failure{
          "Network error: the API key cannot be sent in a header (it holds a line "
          "break or a NUL character)"};
    // "name;" is how curl sends a header with an empty value; "name:" would drop it.
    ex.headers.push_back(call.api_key.empty() ? "x-api-key;" : "x-api-key: " + call.api_key);
    ex.headers.push_back("anthropic-version: 2023-06-01");
  }
  // Texts that are not valid UTF-8 are sent with replacement characters rather than refused.
  ex.body = body.dump(-1, ' ', false, json::error_handler_t::replace);

  // Counts the first request too: the default of 2 retries makes 3 tries, and a negative number of
  // retries still leaves one.
  const int tries = local ? 1 : 1 + std::max(0, call.retries);
  for (int attempt = 1;; ++attempt) {
    const std::variant<Reply, NotSent> sent = exchange(ex);
    std::optional<std::string> reason;
    std::chrono::milliseconds wait{0};
    if (const auto* failed = std::get_if<NotSent>(&sent)) {
      // A refusal is a decision, not a passing fault, so it is not repeated, and its text is
      // already complete.
      if (failed->kind == NotSent::refused) return Failure{failed->text};
      // Of the transport failures only a reset before any reply is tried again; a timeout or a
      // failed lookup ends the call on the first try.
      if (attempt == tries || !failed->reset_before_reply) {
        if (local)
          return Failure{
              "Local mode couldn't reach a model server. Open LM Studio (or Ollama), load a "
              "code model, and start its local server \u2014 then try again. (Expecting it at " +
              server_base(call.url) + ")"};
        // unreachable_reason searches curl's description behind this prefix for the cause, so it
        // is passed on in full.
        return Failure{"Network error: " + to_utf8_lossy(failed->text)};
      }
      reason = "The connection was reset before the reply";
      // Retries are numbered from 0 for the backoff, so the failure of attempt 1 asks for wait 0.
      wait = backoff_wait(attempt - 1, jitter());
    } else {
      const Reply& reply = std::get<Reply>(sent);
      // On the last try no reason is looked up, so even a 529 falls through to read_reply and its
      // status and body become the final error.
      if (attempt < tries) reason = retry_reason(reply.status, reply.body);
      if (!reason) {
        Result<ModelReply> read = read_reply(local, reply.status, reply.body);
        if (!read && reply.status == 404)
          return Failure{read.error() + not_found_hint(call, model)};
        return read;
      }
      wait = server_retry_wait(reply.retry_after_ms, reply.retry_after,
                               std::chrono::system_clock::now())
                 .value_or(backoff_wait(attempt - 1, jitter()));
    }
    // Reports the wait before scaling. attempt + 1 is the try that will follow: 2 after the first
    // failure.
    if (call.on_wait) call.on_wait({*reason, wait, attempt + 1, tries});
    // A negative scale counts as 0, which means retrying without a pause.
    const auto scaled = std::chrono::milliseconds(
        std::llround(static_cast<double>(wait.count()) * std::max(0.0, call.wait_scale)));
    // The stop signal also ends the wait, and the text matches the one exchange gives for a stop
    // during a transfer.
    if (!platform::wait_unless_stopped(call.stop, scaled)) return Failure{"Stopped."};
  }
}

Result<std::string> ask_model(const std::string& url, bool local, const std::string& api_key,
                              const std::string& system, const std::string& user,
                              const platform::StopSignal* stop) {
  ModelCall call;
  call.url = url;
  call.local = local;
  call.api_key = api_key;
  call.stop = stop;
  // The simple form has no on_wait to tell the user about a pause, so it makes a single try.
  call.retries = 0;
  Result<ModelReply> reply = ask_model(call, system, user);
  if (!reply) return Failure{reply.error()};
  return std::move(reply.value().text);
}

Result<std::string> ask_model(bool local, const std::string& api_key, const std::string& system,
                              const std::string& user) {
  return ask_model(std::string(local ? LOCAL_URL : HOSTED_URL), local, api_key, system, user);
}

std::optional<std::string> unreachable_reason(std::string_view error) {
  if (error.starts_with("Local mode couldn't reach a model server")) return "connection refused";
  if (error.starts_with("Network error: ")) {
    // The words are searched in lower case since curl's messages vary in capitals. The first match
    // wins, so a text holding both "failed to connect" and "timed out" is reported as a timeout.
    const std::string what = lower(std::string(error));
    if (what.find("resolve") != std::string::npos) return "its host name was not found";
    if (what.find("ssl") != std::string::npos || what.find("tls") != std::string::npos ||
        what.find("certificate") != std::string::npos)
      return "TLS failed";
    if (what.find("timed out") != std::string::npos) return "the connection timed out";
    for (const char* refused : {"failed to connect", "couldn't connect", "connection refused"})
      if (what.find(refused) != std::string::npos) return "connection refused";
    return std::nullopt;
  }
  for (const Texts* texts : {&HOSTED_TEXTS, &LOCAL_TEXTS}) {
    // The trailing space in the prefix counts: "API error: the reply was larger than…" has a colon
    // there, does not match, and so gives no reason.
    if (!error.starts_with(texts->status_prefix)) continue;
    // From "API error 401: …" this takes "401". The prefix has just been matched, so the start
    // position lies within the text.
    const std::string_view status = error.substr(std::string_view(texts->status_prefix).size(), 3);
    if (status == "401") return "the key was refused: 401";
    if (status == "403") return "access was refused: 403";
    // The error text includes the server's body, so retry_reason can look for the same spend-limit
    // phrases in it. No reason to retry a 429 means one was found; an ordinary 429 is passing and
    // gives none here.
    if (status == "429" && !retry_reason(429, std::string(error)))
      return "a spend limit is reached: 429";
  }
  return std::nullopt;
}

}  // namespace tarnwick::translate
