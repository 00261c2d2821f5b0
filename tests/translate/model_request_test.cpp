// What reaches a model server, byte for byte, and how the client copes with busy services, cut
// replies and the many local servers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "faults/raw_server.h"
#include "test_support.h"
#include "translate/model_client.h"

namespace tarnwick::translate {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A server that notes each request as it arrived, every byte, and answers `reply`.
struct RawRecorder {
  // The handler runs while the test's own thread is blocked in `ask_model`, so `requests` is
  // shared between threads and is touched only under `mutex`. The lock is dropped before the reply
  // is sent, and the request is stored first, so a client that has its answer finds its request
  // already recorded.
  explicit RawRecorder(std::string reply)
      : server([this, reply = std::move(reply)](int fd, const std::string& request) {
          {
            std::lock_guard lock(mutex);
            requests.push_back(request);
          }
          faults::send_all(fd, reply);
          return true;
        }) {}
  // Hands back a copy made under the lock, so a test can index it freely without holding `mutex`.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }
  std::mutex mutex;
  std::vector<std::string> requests;
  // Declared last because its handler uses `mutex` and `requests`: members are built in order and
  // destroyed in reverse, so both exist before the server starts and outlive it.
  faults::RawServer server;
};

// Content-Length is counted from the body, so a test can change the JSON without adjusting the
// headers.
std::string http_reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The requests as the client has always sent them, for a server at `host`.
std::string hosted_bytes(const std::string& host) {
  // The keys stand in alphabetical order, as nlohmann::json writes an object by default. In the
  // raw string, `\"` and `\n` stay as two characters each, which is how JSON escapes the quote and
  // the line break of the user's text.
  const std::string body =
      R"({"max_tokens":8192,"messages":[{"content":"the user's \"code\"\n","role":"user"}],)"
      R"("model":"claude-sonnet-5","system":"the system"})";
  // The whole request is compared as one string, so the order, the letter case and the spacing of
  // the headers count as much as their values.
  return "POST /v1/messages HTTP/1.1\r\nHost: " + host +
         "\r\nAccept: */*\r\ncontent-type: application/json\r\nx-api-key: sk-test\r\n"
         "anthropic-version: 2023-06-01\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
std::string local_bytes(const std::string& host) {
  // In local mode the system text is the first entry of `messages` rather than a field of its own,
  // and the headers below carry neither a key nor a version line.
  const std::string body =
      R"({"max_tokens":8192,"messages":[{"content":"the system","role":"system"},)"
      R"({"content":"the user's \"code\"\n","role":"user"}],"model":"local-model"})";
  return "POST /v1/chat/completions HTTP/1.1\r\nHost: " + host +
         "\r\nAccept: */*\r\ncontent-type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(DefaultRequests, AreByteForByteTheShippedOnes) {
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "hosted");
    RawRecorder recorder(http_reply(local ? R"({"choices":[{"message":{"content":"ok"}}]})"
                                          : R"({"content":[{"text":"ok"}]})"));
    const std::string url = recorder.server.url(local ? "/v1/chat/completions" : "/v1/messages");
    const std::string host = url.substr(7, url.find('/', 7) - 7);
    // This overload takes no model name, so the names in the expected bytes are the client's
    // defaults. The key is passed in local mode as well, and the exact comparison shows that it
    // does not reach a local server.
    const Result<std::string> r =
        ask_model(url, local, "sk-test", "the system", "the user's \"code\"\n");
    ASSERT_TRUE(r.ok()) << r.error();
    // Must hold before element 0 is read, and also shows that a successful answer leads to no
    // second request.
    ASSERT_EQ(recorder.seen().size(), 1u);
    EXPECT_EQ(recorder.seen()[0], local ? local_bytes(host) : hosted_bytes(host));
  }
}

TEST(DefaultRequests, NamingTheDefaultModelsChangesNothing) {
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "local" : "hosted");
    RawRecorder recorder(http_reply(local ? R"({"choices":[{"message":{"content":"ok"}}]})"
                                          : R"({"content":[{"text":"ok"}]})"));
    ModelCall call;
    call.url = recorder.server.url(local ? "/v1/chat/completions" : "/v1/messages");
    call.local = local;
    call.api_key = "sk-test";
    // The one difference from the test before: the default name is set explicitly. The expected
    // bytes are the same, so a change to either constant has to be matched in `hosted_bytes` or
    // `local_bytes`.
    call.model = std::string(local ? LOCAL_MODEL : HOSTED_MODEL);
    const std::string host = call.url.substr(7, call.url.find('/', 7) - 7);
    const Result<ModelReply> r = ask_model(call, "the system", "the user's \"code\"\n");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().text, "ok");
    // These replies give no reason for stopping, and a missing reason counts as a complete reply.
    EXPECT_FALSE(r.value().cut);
    ASSERT_EQ(recorder.seen().size(), 1u);
    EXPECT_EQ(recorder.seen()[0], local ? local_bytes(host) : hosted_bytes(host));
  }
}

TEST(ModelNames, ReachTheRequestInEachMode) {
  // One reply holds both shapes, `choices` for local mode and `content` for hosted mode, so a
  // single server can answer both rounds of the loop.
  testing::ScriptedServer server([](size_t, const auto&) {
    return testing::ScriptedReply{
        200, R"({"choices":[{"message":{"content":"ok"}}],"content":[{"text":"ok"}]})"};
  });
  for (const bool local : {false, true}) {
    ModelCall call;
    call.url = server.url(local ? "/v1/chat/completions" : "/v1/messages");
    call.local = local;
    call.model = local ? "qwen2.5-coder:7b" : "claude-other-1";
    ASSERT_TRUE(ask_model(call, "s", "u").ok());
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The loop runs hosted first and local second, hence the order here. Only the `model` field is
  // looked at; the rest of the body is pinned by the byte comparisons above.
  EXPECT_EQ(json::parse(requests[0].body).at("model"), "claude-other-1");
  EXPECT_EQ(json::parse(requests[1].body).at("model"), "qwen2.5-coder:7b");
}

// Servers as the common local ones behave.

TEST(LocalServers, AnUnknownModelNameIsNamedAndTheSettingPointedAt) {
  // As one server that hosts several models answers a name it does not have.
  testing::ScriptedServer server([](size_t, const auto&) {
    // The body is quoted in the error exactly as it arrived, so the backslashes of its JSON
    // escapes appear in the expected text too.
    return testing::ScriptedReply{
        404, R"({"error":{"message":"model \"qwen-coder\" not found, try pulling it first"}})"};
  });
  ModelCall call;
  call.url = server.url("/v1/chat/completions");
  call.local = true;
  call.model = "qwen-coder";
  const Result<ModelReply> r = ask_model(call, "s", "u");
  ASSERT_FALSE(r.ok());
  // The message has two parts split by an empty line: mode, status and raw body first, then the
  // advice. Local advice also gives the full address, because a 404 can come from a wrong path as
  // well as from an unknown model.
  EXPECT_EQ(r.error(),
            "Local model error 404: {\"error\":{\"message\":\"model \\\"qwen-coder\\\" not found, "
            "try pulling it first\"}}\n\nThe server has no model named \u201cqwen-coder\u201d, or "
            "nothing at " +
                call.url +
                ". Set the name it uses under \u2699 \u2192 Local model, "
                "or its address under \u2699 \u2192 Local server address.");

  // The same call is turned into a hosted one and sent to the same server, so the difference in
  // wording comes from `local` and not from the reply.
  call.local = false;
  call.url = server.url("/v1/messages");
  call.model = "claude-gone";
  const Result<ModelReply> hosted = ask_model(call, "s", "u");
  ASSERT_FALSE(hosted.ok());
  // Only the start and the end are compared; between them stands the server's body, already
  // checked in full for local mode.
  EXPECT_TRUE(hosted.error().starts_with("API error 404: {")) << hosted.error();
  EXPECT_TRUE(
      hosted.error().ends_with("\n\nThe hosted service has no model named "
                               "\u201cclaude-gone\u201d. Set another under \u2699 "
                               "\u2192 Hosted model."))
      << hosted.error();
  EXPECT_EQ(server.request_count(), 2u);  // a 404 is never tried again
}

TEST(LocalServers, AFirstAnswerMayTakeLongerThanTheConnectLimit) {
  // A server loading its model on first use: the connection stands at once, the answer comes
  // much later than the time a connection may take.
  faults::RawServer server([](int fd, const std::string&) {
    // Eight times the 100 ms `connect_limit` set below. If that limit also covered the wait for
    // the answer, the call would fail long before this reply is sent.
    std::this_thread::sleep_for(800ms);
    faults::send_all(fd, http_reply(R"({"choices":[{"message":{"content":"loaded"}}]})"));
    return true;
  });
  ModelCall call;
  call.url = server.url("/v1/chat/completions");
  call.local = true;
  call.connect_limit = 100ms;
  const Result<ModelReply> r = ask_model(call, "s", "u");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().text, "loaded");
}

TEST(LocalServers, OfferTheirModelsFromTheSameOrigin) {
  std::vector<std::string> paths;
  std::mutex mutex;
  // The handler writes `paths` while the test thread waits inside `list_models`, hence the lock.
  // It notes method and path together so that both can be compared at once.
  testing::ScriptedServer server([&](size_t, const testing::RecordedRequest& req) {
    std::lock_guard lock(mutex);
    paths.push_back(req.method + " " + req.path);
    // Six entries of which two names survive: the empty id, the numeric id, the entry with no id
    // and the repeated name are all dropped. The names kept stay in the order in which the server
    // listed them.
    return testing::ScriptedReply{
        200, R"({"object":"list","data":[{"id":"qwen2.5-coder:7b","object":"model"},)"
             R"({"id":"llama3:latest"},{"id":""},{"id":7},{"object":"model"},)"
             R"({"id":"qwen2.5-coder:7b"}]})"};
  });
  EXPECT_EQ(list_models(server.url("/v1/chat/completions")),
            (std::vector<std::string>{"qwen2.5-coder:7b", "llama3:latest"}));
  // Wherever the chat address's path is, the list is asked of the server's root.
  EXPECT_EQ(list_models(server.url("/proxy/openai/v1/chat/completions")).size(), 2u);
  // Both requests went to the same path, so `/proxy/openai` was left out of the second one and
  // only scheme, host and port were taken from the chat address.
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /v1/models", "GET /v1/models"}));
}

TEST(LocalServers, WithoutAModelListNothingIsOffered) {
  struct Case {
    const char* name;
    testing::ScriptedReply reply;
  };
  // Each row fails at a different step: the status, parsing the body, finding `data`, and `data`
  // being an object where a list is needed. The outcome is an empty list each time, not an error
  // the caller must handle.
  const std::vector<Case> cases = {
      {"no such path", {404, "Not Found", "text/plain"}},
      {"not JSON", {200, "<html>hello</html>", "text/html"}},
      {"another form", {200, R"({"models":[{"name":"a"}]})"}},
      {"data not a list", {200, R"({"data":{"id":"a"}})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedServer server([&](size_t, const auto&) { return c.reply; });
    EXPECT_EQ(list_models(server.url("/v1/chat/completions")), std::vector<std::string>{});
    // One request per listing: a useless answer is accepted as final and not asked for again.
    EXPECT_EQ(server.request_count(), 1u);
  }
  // Two failures before any HTTP answer exists: a port where nothing listens and a scheme that is
  // not a web address. Both give the same empty list as a bad reply.
  EXPECT_EQ(list_models("http://127.0.0.1:" + std::to_string(testing::closed_port()) +
                        "/v1/chat/completions"),
            std::vector<std::string>{});
  EXPECT_EQ(list_models("ftp://127.0.0.1/v1/chat/completions"), std::vector<std::string>{});
}

TEST(LocalServers, ASilentServerIsGivenUpOnAtTheLimit) {
  // Holds the connection open without sending a byte until the server is told to stop, so the
  // listing can end only by its own limit. Watching `stopping()` lets the handler finish when the
  // test tears the server down.
  faults::RawServer server([&](int fd, const std::string&) {
    while (!server.stopping()) std::this_thread::sleep_for(20ms);
    (void)fd;
    return true;
  });
  // Runs on another thread so that the test can put a bound on it. The limit asked for is 200 ms,
  // and the 20 s allowed below leaves ample room for a slow machine.
  auto listing = std::async(std::launch::async,
                            [&] { return list_models(server.url("/v1/chat/completions"), 200ms); });
  ASSERT_EQ(listing.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(listing.get(), std::vector<std::string>{});
}

TEST(Addresses, OnlyWebAddressesWithAHostServe) {
  // The scheme may be in capitals, the host may be a bare name, and an IPv6 address needs its
  // brackets so that its colons are not read as the start of a port.
  for (const char* yes : {"http://localhost:1234/v1/chat/completions", "https://gpu.lan/v1",
                          "HTTP://127.0.0.1:8080/v1/chat/completions", "http://[::1]:8000/x"})
    EXPECT_TRUE(is_web_address(yes)) << yes;
  for (const char* no : {"", "localhost:1234/v1/chat/completions", "ftp://host/x", "file:///etc",
                         "http://", "http:///v1", "javascript:alert(1)", "not an address"})
    EXPECT_FALSE(is_web_address(no)) << no;
  // The port and path are dropped, while the brackets of an IPv6 address and the letter case of a
  // name are kept as written.
  EXPECT_EQ(url_host("http://[::1]:8000/x"), "[::1]");
  EXPECT_EQ(url_host("http://Gpu.Lan:11434/v1"), "Gpu.Lan");
}

TEST(Addresses, PrivateIsThisMachineOrAPrivateNetworkOnly) {
  for (const char* yes : {"http://localhost:1234/v1/chat/completions", "http://127.0.0.1:11434/v1",
                          "http://[::1]:8000/v1", "http://192.168.1.20:1234/v1",
                          "https://10.0.0.5/v1", "http://[fd00::5]:8080/v1"})
    EXPECT_TRUE(reaches_private_network(yes)) << yes;
  // The two numeric addresses lie outside the private ranges. A name that does not resolve and a
  // text that is no address give false as well, so failure to find out counts as not private.
  for (const char* no : {"http://203.0.113.7:1234/v1", "https://[2001:db8::1]/v1",
                         "http://no-such-host.invalid/v1", "not an address"})
    EXPECT_FALSE(reaches_private_network(no)) << no;
}

// Busy services.

TEST(RetryWaits, AServersOwnWaitIsTakenUpToAMinute) {
  // A fixed clock handed to the function, so the rows with a date give the same wait whenever the
  // test runs.
  const auto now = std::chrono::system_clock::from_time_t(1700000000);  // Tue, 14 Nov 2023 22:13:20
  using O = std::optional<std::string>;
  struct Case {
    // `ms` and `seconds` are the texts of the two headers, empty when the header is absent. An
    // empty `wait` means the server gave nothing usable, which differs from a wait of zero.
    O ms, seconds;
    std::optional<milliseconds> wait;
  };
  // The limit is inclusive: 60 seconds is taken, while 61 seconds and 60001 ms are refused rather
  // than shortened to a minute. A date becomes its distance from `now`: 22:13:50 is 30 seconds
  // ahead, 22:23:20 is ten minutes ahead and refused, and 22:13:00 has passed, so it gives zero.
  // An unreadable `ms` falls through to `seconds`.
  const std::vector<Case> cases = {
      {{}, "1", 1000ms},
      {{}, " 2.5 ", 2500ms},
      {"1500", {}, 1500ms},
      {"250", "30", 250ms},  // the finer one wins
      {"abc", "3", 3000ms},
      {{}, "60", 60000ms},
      {{}, "61", {}},
      {"60001", {}, {}},
      {{}, "-1", {}},
      {{}, "soon", {}},
      {{}, "Tue, 14 Nov 2023 22:13:50 GMT", 30000ms},
      {{}, "Tue, 14 Nov 2023 22:13:00 GMT", 0ms},  // already past
      {{}, "Tue, 14 Nov 2023 22:23:20 GMT", {}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms.value_or("-") + " / " + c.seconds.value_or("-"));
    EXPECT_EQ(server_retry_wait(c.ms, c.seconds, now), c.wait);
  }
}

TEST(RetryWaits, DoubleFromHalfASecondWithAQuarterAtRandomUpToEight) {
  // The wait is 500 ms doubled once per step, plus up to a quarter of itself scaled by the second
  // argument. For step 1 and 0.5 that is 1000 + 1000 * 0.25 * 0.5 = 1125 ms.
  EXPECT_EQ(backoff_wait(0, 0.0), 500ms);
  EXPECT_EQ(backoff_wait(0, 1.0), 625ms);
  EXPECT_EQ(backoff_wait(1, 0.0), 1000ms);
  EXPECT_EQ(backoff_wait(1, 0.5), 1125ms);
  EXPECT_EQ(backoff_wait(3, 0.0), 4000ms);
  EXPECT_EQ(backoff_wait(3, 1.0), 5000ms);
  // At step 4 the doubling alone reaches 8000 ms. The cap applies after the random part is added,
  // so 8000 + 2000 still gives 8000.
  EXPECT_EQ(backoff_wait(4, 0.0), 8000ms);
  EXPECT_EQ(backoff_wait(4, 1.0), 8000ms);
  // A step count far past the cap must still give the cap, however large the doubled value would
  // be.
  EXPECT_EQ(backoff_wait(40, 1.0), 8000ms);
}

TEST(RetryReasons, NameTheStatusAndSkipSpentLimits) {
  EXPECT_EQ(retry_reason(429, R"({"error":{"type":"rate_limit_error"}})"),
            "The hosted service is limiting requests (429)");
  EXPECT_EQ(retry_reason(529, ""), "The hosted service is overloaded (529)");
  EXPECT_EQ(retry_reason(503, ""), "The hosted service is unavailable (503)");
  for (const long status : {500L, 502L, 504L})
    EXPECT_EQ(retry_reason(status, ""),
              "The hosted service had a server error (" + std::to_string(status) + ")");
  // A 5xx status is not enough for another try: 501 and 505 are refused along with the client
  // errors.
  for (const long status : {200L, 400L, 401L, 403L, 404L, 413L, 501L, 505L})
    EXPECT_EQ(retry_reason(status, ""), std::nullopt) << status;
  // Status and error type are the same as in the first case; the words about usage limits in the
  // message make the difference. Waiting a few seconds would not lift such a limit.
  EXPECT_EQ(retry_reason(429, R"({"error":{"type":"rate_limit_error","message":"You have )"
                              R"(reached your specified workspace API usage limits."}})"),
            std::nullopt);
  // The text is recognised in a body that is not JSON too.
  EXPECT_EQ(retry_reason(429, "Your spend limit has been reached"), std::nullopt);
}

// A hosted service scripted answer by answer: each entry is a raw HTTP answer, or "RESET" for a
// connection reset before any byte. It notes when each request arrived.
class ScriptedService {
 public:
  // `answers` must hold at least one entry, since the index is limited to the last one.
  explicit ScriptedService(std::vector<std::string> answers)
      : answers_(std::move(answers)), server_([this](int fd, const std::string&) {
          size_t i;
          {
            std::lock_guard lock(mutex_);
            // Taken before the arrival is added, so the first request gets index 0.
            i = arrivals_.size();
            arrivals_.push_back(std::chrono::steady_clock::now());
          }
          // Requests beyond the script get the last answer again, so a list of one entry describes
          // a service that gives the same answer every time.
          const std::string& answer = answers_[std::min(i, answers_.size() - 1)];
          if (answer == "RESET") {
            faults::reset_connection(fd);
            return false;
          }
          faults::send_all(fd, answer);
          return true;
        }) {}
  std::string url() const { return server_.url("/v1/messages"); }
  size_t requests() {
    std::lock_guard lock(mutex_);
    return arrivals_.size();
  }
  // The time between each request and the one before it.
  std::vector<milliseconds> gaps() {
    std::lock_guard lock(mutex_);
    std::vector<milliseconds> g;
    // Starts at the second arrival: three requests give two gaps, and one request or none gives an
    // empty list.
    for (size_t i = 1; i < arrivals_.size(); ++i)
      g.push_back(std::chrono::duration_cast<milliseconds>(arrivals_[i] - arrivals_[i - 1]));
    return g;
  }

 private:
  std::vector<std::string> answers_;
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  // Last, so that the script, the mutex and the arrivals its handler uses are built before it and
  // destroyed after it.
  faults::RawServer server_;
};

// `headers` is pasted in as it stands, so each line in it must bring its own `\r\n`; without that
// it would run into Content-Length.
std::string answer(int status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}
const std::string OK = answer(200, R"({"content":[{"type":"text","text":"done"}]})");
const std::string OVERLOADED =
    answer(529, R"({"type":"error","error":{"type":"overloaded_error"}})");
// A 429 of the same type as passing rate limiting, told apart by its message alone, to show that
// the whole call and not just `retry_reason` gives up at once.
const std::string SPENT =
    answer(429, R"({"type":"error","error":{"type":"rate_limit_error","message":"You have )"
                R"(reached your specified API usage limits."}})");

struct RetryCase {
  const char* name;
  std::vector<std::string> answers;
  // The total number of requests, the first try included, so one more than the number of waits.
  size_t requests;
  // The waits announced, each within [low, high] before scaling.
  std::vector<std::pair<milliseconds, milliseconds>> waits;
  std::string outcome;  // the reply's text, or the error text
  bool prefix = false;  // the outcome is the start of the error (the rest is the transport's)
  // Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
  friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
};

class HostedRetries : public ::testing::TestWithParam<RetryCase> {};

// Waits are scaled to a fiftieth: what the server sees is at least that.
constexpr double SCALE = 0.02;

TEST_P(HostedRetries, TryAgainOnlyForPassingTroubleAndAsLongAsAsked) {
  const RetryCase& c = GetParam();
  ScriptedService service(c.answers);
  ModelCall call;
  call.url = service.url();
  call.api_key = "k";
  // Shortens the time really slept but not the waits announced: a wait reported as 1000 ms lasts
  // about 20 ms here. That is why the table can list the full values.
  call.wait_scale = SCALE;
  std::vector<RetryWait> waits;
  call.on_wait = [&](const RetryWait& w) { waits.push_back(w); };
  const Result<ModelReply> r = ask_model(call, "s", "u");
  // Puts reply text and error text in one string, so a row needs a single `outcome` whether the
  // call succeeds or fails.
  const std::string got = r ? r.value().text : r.error();
  if (c.prefix) {
    EXPECT_TRUE(got.starts_with(c.outcome)) << got;
  } else {
    EXPECT_EQ(got, c.outcome);
  }
  EXPECT_EQ(service.requests(), c.requests);
  // Both sizes are asserted before the loop, because it indexes `waits`, `c.waits` and `gaps` with
  // the same `i`.
  ASSERT_EQ(waits.size(), c.waits.size());
  const std::vector<milliseconds> gaps = service.gaps();
  ASSERT_EQ(gaps.size(), c.waits.size());
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_GE(waits[i].wait, c.waits[i].first) << i;
    EXPECT_LE(waits[i].wait, c.waits[i].second) << i;
    // The first try has no wait before it, so the first wait announces try 2 and the second
    // announces try 3.
    EXPECT_EQ(waits[i].next_try, static_cast<int>(i) + 2);
    EXPECT_EQ(waits[i].tries, 3);
    EXPECT_FALSE(waits[i].reason.empty());
    // `gaps` cuts fractions of a millisecond, so a gap of 19.9 ms counts as 19; the added 1 keeps
    // it from failing against 20. There is no upper bound, as a loaded machine may take longer.
    EXPECT_GE(gaps[i].count() + 1, static_cast<long long>(waits[i].wait.count() * SCALE)) << i;
  }
}

// The ranges of `backoff_wait` for steps 0 and 1, from no random part to the full quarter: 500 +
// 125 and 1000 + 250.
const auto B0 = std::make_pair(500ms, 625ms);
const auto B1 = std::make_pair(1000ms, 1250ms);

// A server's own wait is exact, so its low and high are equal, while doubling needs a range. Rows
// that must not be retried still list `OK` as a second answer: a wrong retry would change the
// outcome to "done" and the count to 2. `ResetEveryTime` compares only the beginning, since the
// rest of the message depends on the transport.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HostedRetries,
    ::testing::Values(
        RetryCase{"RateLimitedWithRetryAfter",
                  {answer(429, "slow down", "retry-after: 1\r\n")},
                  3,
                  {{1000ms, 1000ms}, {1000ms, 1000ms}},
                  "API error 429: slow down"},
        RetryCase{"RateLimitedWithRetryAfterMs",
                  {answer(429, "slow down", "retry-after-ms: 1500\r\nretry-after: 2\r\n"), OK},
                  2,
                  {{1500ms, 1500ms}},
                  "done"},
        RetryCase{"RetryAfterPastAMinuteFallsBackToDoubling",
                  {answer(429, "later", "retry-after: 600\r\n"), OK},
                  2,
                  {B0},
                  "done"},
        RetryCase{"Overloaded", {OVERLOADED, OVERLOADED, OK}, 3, {B0, B1}, "done"},
        RetryCase{"UnavailableThreeTimes",
                  {answer(503, "upstream down")},
                  3,
                  {B0, B1},
                  "API error 503: upstream down"},
        RetryCase{"ResetBeforeTheReply", {"RESET", OK}, 2, {B0}, "done"},
        RetryCase{"ResetEveryTime", {"RESET"}, 3, {B0, B1}, "Network error: ", true},
        RetryCase{"BadRequest", {answer(400, "bad"), OK}, 1, {}, "API error 400: bad"},
        RetryCase{"Unauthorized", {answer(401, "who"), OK}, 1, {}, "API error 401: who"},
        RetryCase{"NotFound",
                  {answer(404, "none"), OK},
                  1,
                  {},
                  "API error 404: none\n\nThe hosted service has no model named "
                  "\u201cclaude-sonnet-5\u201d. Set another under \u2699 \u2192 Hosted model."},
        RetryCase{"SpendLimitReached",
                  {SPENT, OK},
                  1,
                  {},
                  "API error 429: {\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\","
                  "\"message\":\"You have reached your specified API usage limits.\"}}"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same 503 leads to three tries in hosted mode. Here `OK` is waiting as the second answer, so
// a retry would show up as a success.
TEST(HostedRetries, LocalRequestsAreTriedOnce) {
  ScriptedService service({answer(503, "loading model"), OK});
  ModelCall call;
  call.url = service.url();
  call.local = true;
  call.wait_scale = SCALE;
  const Result<ModelReply> r = ask_model(call, "s", "u");
  EXPECT_EQ(r.error(), "Local model error 503: loading model");
  EXPECT_EQ(service.requests(), 1u);
}

TEST(HostedRetries, StopEndsAWaitAtOnce) {
  ScriptedService service({answer(529, "busy", "retry-after: 30\r\n")});
  platform::StopSignal stop;
  // Set by the callback inside `ask_model` on the other thread and polled by this one, so it has
  // to be atomic.
  std::atomic<bool> waiting{false};
  ModelCall call;
  call.url = service.url();
  // The call holds a pointer, so `stop` must outlive the request running on the other thread.
  call.stop = &stop;
  call.on_wait = [&](const RetryWait& w) {
    EXPECT_EQ(w.wait, 30000ms);
    waiting = true;
  };
  auto asked = std::async(std::launch::async, [&] { return ask_model(call, "s", "u"); });
  while (!waiting) std::this_thread::sleep_for(5ms);
  // Sent after `on_wait` has reported, so the stop meets a call that has already had its 529 and
  // is about to wait or waiting.
  stop.request();
  // Without the stop the wait would last 30 seconds.
  ASSERT_EQ(asked.wait_for(10s), std::future_status::ready);
  const Result<ModelReply> r = asked.get();
  EXPECT_EQ(r.error(), "Stopped.");
  // The stop also cancels the try that would have followed the wait.
  EXPECT_EQ(service.requests(), 1u);
}

// Replies cut at the token limit.

TEST(CutReplies, AreToldApartInEachMode) {
  struct Case {
    bool local;
    std::string body;
    bool cut;
  };
  // Only `max_tokens` in hosted mode and `length` in local mode mark a cut. Another reason, a
  // missing one and a null one count as complete.
  const std::vector<Case> cases = {
      {false, R"({"content":[{"text":"fn a("}],"stop_reason":"max_tokens"})", true},
      {false, R"({"content":[{"text":"fn a() {}"}],"stop_reason":"end_turn"})", false},
      {false, R"({"content":[{"text":"fn a() {}"}]})", false},
      {true, R"({"choices":[{"message":{"content":"fn a("},"finish_reason":"length"}]})", true},
      {true, R"({"choices":[{"message":{"content":"fn a() {}"},"finish_reason":"stop"}]})", false},
      {true, R"({"choices":[{"message":{"content":"fn a() {}"},"finish_reason":null}]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    testing::ScriptedServer server([&](size_t, const auto&) {
      return testing::ScriptedReply{200, c.body};
    });
    ModelCall call;
    // A path that belongs to neither mode: how the reply is read depends on `local`, not on the
    // address.
    call.url = server.url("/v1/x");
    call.local = c.local;
    const Result<ModelReply> r = ask_model(call, "s", "u");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().cut, c.cut);
    // A cut reply is still a success and keeps its partial text. `fn a(` begins both the cut and
    // the complete bodies, so one check serves every row.
    EXPECT_TRUE(r.value().text.starts_with("fn a("));
  }
}

}  // namespace
}  // namespace tarnwick::translate
