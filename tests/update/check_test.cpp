/*
 * Runs check_for_update and fetch_json against a real HTTP server on loopback and compares what
 * they return with exact texts. A test scripts the server's answer first, points the endpoint at
 * its URL, makes the call, and then often reads the request count to prove whether the network was
 * touched. The server answers on its own threads, so the script and the recorded request are
 * shared under a mutex, while the count is atomic. A bound port that never listens stands in for a
 * refused connection. The last tests push bodies up to and past MAX_BODY_BYTES to fix where
 * reading stops.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support.h"
#include "update/fetch.h"
#include "update/update.h"

namespace tarnwick::update {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The current version is written out here and in the offers, so each case below is judged against
// 0.1.1; when the program's version changes, these texts and the version cases must change
// together.
constexpr const char* NOT_AVAILABLE = R"({"available":false,"current":"0.1.1"})";
constexpr std::size_t MIB = 1024 * 1024;

// The update endpoint on 127.0.0.1, answering with whatever the test scripts.
class ScriptedServer {
 public:
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Returns only once the server is running, so a test can send requests at once and the
  // destructor can stop it.
  ScriptedServer() {
    server_.Get("/updates.json", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the lock and before any hang, so a request that never gets an answer still
      // counts.
      ++requests_;
      std::unique_lock lock(mu_);
      last_method_ = req.method;
      last_body_ = req.body;
      if (hang_) {
        // The wait gives up the mutex while it sleeps, so last_method() and the destructor can
        // still take it. The predicate covers a release that comes before the wait begins.
        released_cv_.wait(lock, [this] { return released_; });
        return;
      }
      // The answer is copied under the lock and run without it, so a test may script the next
      // answer while this one is still running.
      const Answer answer = answer_;
      lock.unlock();
      answer(req, res);
    });
    // Binding comes before the thread starts: port_ is then set for url() and no other thread
    // writes it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing to a server that has not begun listening, and join() would then wait
    // for ever.
    while (!server_.is_running()) std::this_thread::yield();
  }
  // The order matters: hung handlers are released first, because the listening thread ends only
  // after its workers have finished, and join() would otherwise wait on a handler that is still
  // asleep.
  ~ScriptedServer() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    released_cv_.notify_all();
    server_.stop();
    serving_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/updates.json"; }
  int requests() const { return requests_; }
  std::string last_method() {
    std::lock_guard lock(mu_);
    return last_method_;
  }

  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  // The lambda captures by copy because it runs on a server thread after this call has returned
  // and its parameters are gone.
  void answer(int status, std::string body, std::string type = "application/json") {
    answer([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type.c_str());
    });
  }
  // Accept the request and never answer it.
  void hang() {
    // Nothing sets hang_ back, so every later request to this server hangs too; a test must do
    // this after its answered requests.
    std::lock_guard lock(mu_);
    hang_ = true;
  }

 private:
  httplib::Server server_;
  std::thread serving_;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::condition_variable released_cv_;
  bool hang_ = false;
  bool released_ = false;
  Answer answer_;
  std::string last_method_, last_body_;
};

// The nested braces build an object holding one object, and dump() escapes the values, so version
// and page may hold any valid UTF-8 text.
std::string reply(const std::string& version, const std::string& page) {
  return nlohmann::json{{"tarnwick", {{"version", version}, {"page", page}}}}.dump();
}

const std::string PAGE = "https://updates.tarnwick.org/download/0.1.2";
const std::string OFFER_012 =
    R"({"available":true,"current":"0.1.1","page":"https://updates.tarnwick.org/download/0.1.2","version":"0.1.2"})";

// Leaves data_dir as CheckInputs sets it; tests about the marker fill it in themselves.
CheckInputs inputs_for(const ScriptedServer& server) {
  CheckInputs in;
  in.endpoint = server.url();
  in.limits.total_timeout = 10s;
  return in;
}

TEST(ResultTexts, AreTheExactCompactTexts) {
  EXPECT_STREQ(ABNORMAL_END_RESULT, R"({"available":false})");
  // The 19 bytes are two braces, 11 for the quoted key, one colon and 5 for false. Unlike
  // NOT_AVAILABLE, this text has no current member.
  EXPECT_EQ(std::string(ABNORMAL_END_RESULT).size(), 19u);
  EXPECT_STREQ(UPDATE_SITE_ROOT, "https://updates.tarnwick.org/");
  EXPECT_STREQ(UPDATE_ENDPOINT, "https://updates.tarnwick.org/updates.json");
}

TEST(Check, AnswersFromTheReplyByteForByte) {
  ScriptedServer server;
  const struct {
    std::string name;
    int status;
    std::string body;
    std::string expected;
    std::string type = "application/json";
  } cases[] = {
      {"newer, page on the site", 200, reply("0.1.2", PAGE), OFFER_012},
      {"newer, page elsewhere", 200, reply("0.1.2", "https://example.org/tarnwick"), NOT_AVAILABLE},
      {"newer, look-alike host", 200, reply("0.1.2", "https://updates.tarnwick.org.example/x"),
       NOT_AVAILABLE},
      {"newer, root without slash", 200, reply("0.1.2", "https://updates.tarnwick.org"),
       NOT_AVAILABLE},
      {"newer, upper-case scheme", 200, reply("0.1.2", "HTTPS://updates.tarnwick.org/x"),
       NOT_AVAILABLE},
      {"newer, plain http", 200, reply("0.1.2", "http://updates.tarnwick.org/x"), NOT_AVAILABLE},
      {"same", 200, reply("0.1.1", PAGE), NOT_AVAILABLE},
      {"same with v", 200, reply("v0.1.1", PAGE), NOT_AVAILABLE},
      {"same, zero-extended", 200, reply("0.1.1.0", PAGE), NOT_AVAILABLE},
      {"same, pre-release", 200, reply("0.1.1-rc.2", PAGE), NOT_AVAILABLE},
      {"older", 200, reply("0.1.0", PAGE), NOT_AVAILABLE},
      {"five pieces", 200, reply("1.2.3.4.5", PAGE), NOT_AVAILABLE},
      {"fourth piece newer", 200, reply("0.1.1.1", PAGE),
       R"({"available":true,"current":"0.1.1","page":"https://updates.tarnwick.org/download/0.1.2","version":"0.1.1.1"})"},
      {"version kept as received", 200, reply(" v0.1.10+build.3 ", PAGE),
       R"({"available":true,"current":"0.1.1","page":"https://updates.tarnwick.org/download/0.1.2","version":" v0.1.10+build.3 "})"},
      {"escaped slashes, quote and non-ASCII in the page", 200,
       R"({"tarnwick":{"page":"https:\/\/updates.tarnwick.org\/d\u00e9j\u00e0/\"q\"","version":"1.0"}})",
       "{\"available\":true,\"current\":\"0.1.1\",\"page\":\"https://updates.tarnwick.org/"
       "d\xC3\xA9j\xC3\xA0/\\\"q\\\"\",\"version\":\"1.0\"}"},
      {"other members ignored", 200,
       R"({"x":[1,{}],"tarnwick":{"version":"0.1.2","notes":null,"page":"https://updates.tarnwick.org/download/0.1.2"},"y":"z"})",
       OFFER_012},
      {"version not a text", 200,
       R"({"tarnwick":{"version":2,"page":"https://updates.tarnwick.org/"}})", NOT_AVAILABLE},
      {"page not a text", 200,
       R"({"tarnwick":{"version":"0.1.2","page":["https://updates.tarnwick.org/"]}})",
       NOT_AVAILABLE},
      {"page missing", 200, R"({"tarnwick":{"version":"0.1.2"}})", NOT_AVAILABLE},
      {"member missing", 200,
       R"({"Tarnwick":{"version":"0.1.2","page":"https://updates.tarnwick.org/"}})", NOT_AVAILABLE},
      {"member not an object", 200, R"({"tarnwick":"0.1.2"})", NOT_AVAILABLE},
      {"reply not an object", 200, R"([{"tarnwick":{"version":"0.1.2"}}])", NOT_AVAILABLE},
      {"404 with a newer reply", 404, reply("0.1.2", PAGE), NOT_AVAILABLE},
      {"500 with a newer reply", 500, reply("0.1.2", PAGE), NOT_AVAILABLE},
      {"HTML", 200, "<!DOCTYPE html><html><body>Not here</body></html>", NOT_AVAILABLE,
       "text/html"},
      {"empty body", 200, "", NOT_AVAILABLE},
      {"not UTF-8", 200,
       "{\"tarnwick\":{\"version\":\"0.1.2\",\"page\":\"https://updates.tarnwick.org/\xFF\"}}",
       NOT_AVAILABLE},
      {"nested too deep", 200, std::string(100000, '[') + std::string(100000, ']'), NOT_AVAILABLE},
      {"3 MiB reply cut short", 200,
       R"({"tarnwick":{"version":"0.1.2","page":"https://updates.tarnwick.org/download/0.1.2"},"pad":")" +
           std::string(3 * MIB, 'x') + "\"}",
       NOT_AVAILABLE},
      {"small reply, padding past the cap", 200, reply("0.1.2", PAGE) + std::string(3 * MIB, ' '),
       OFFER_012},
  };
  int requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer(c.status, c.body, c.type);
    EXPECT_EQ(check_for_update(inputs_for(server)), c.expected);
    // One server serves all cases, so the count must rise by exactly one each time: a bad reply
    // causes no second request.
    EXPECT_EQ(server.requests(), ++requests);
  }
  EXPECT_EQ(server.last_method(), "GET");
}

TEST(Check, ServerThatNeverAnswersGivesNotAvailable) {
  ScriptedServer server;
  server.hang();
  CheckInputs in = inputs_for(server);
  // Shortens the 10s from inputs_for, since this test has to sit through the whole time-out.
  in.limits.total_timeout = 1s;
  EXPECT_EQ(check_for_update(in), NOT_AVAILABLE);
  EXPECT_EQ(server.requests(), 1);
}

TEST(Check, MarkerOfAnyKindStopsItBeforeAnyRequest) {
  ScriptedServer server;
  server.answer(200, reply("0.1.2", PAGE));
  // Only the presence of the name counts, not its content or kind. The last maker leaves a
  // symbolic link to a missing target, which a lookup that follows links would report as absent,
  // so the link itself has to be examined.
  const std::vector<std::function<void(const std::filesystem::path&)>> makers = {
      [](const auto& p) { testing::write_file(p, "anything"); },
      [](const auto& p) { testing::write_file(p, ""); },
      [](const auto& p) { std::filesystem::create_directory(p); },
      [](const auto& p) { std::filesystem::create_symlink(p.parent_path() / "nowhere", p); },
  };
  for (std::size_t i = 0; i < makers.size(); ++i) {
    SCOPED_TRACE(i);
    // A fresh folder for each maker, so that one marker cannot hide the failure of the next.
    TempDir dir;
    makers[i](dir.path() / "no-update-check");
    CheckInputs in = inputs_for(server);
    in.data_dir = dir.path();
    EXPECT_EQ(check_for_update(in), NOT_AVAILABLE);
  }
  EXPECT_EQ(server.requests(), 0);

  // A data folder without the marker, or one that does not exist, lets the check go ahead.
  TempDir dir;
  CheckInputs in = inputs_for(server);
  for (const auto& data_dir : {dir.path(), dir.path() / "missing"}) {
    in.data_dir = data_dir;
    EXPECT_EQ(check_for_update(in), OFFER_012);
  }
  EXPECT_EQ(server.requests(), 2);
}

class CheckEnvironment : public testing::EnvFixture {};

TEST_F(CheckEnvironment, MarkerIsLookedForInThisUsersDataFolder) {
  ScriptedServer server;
  server.answer(200, reply("0.1.2", PAGE));
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  // Creates the parent folders and makes the marker itself a directory, which counts as a marker
  // like a file does.
  std::filesystem::create_directories(config.path() / "tarnwick" / "no-update-check");
  CheckInputs in = default_check_inputs();
  EXPECT_EQ(in.endpoint, UPDATE_ENDPOINT);
  // The default endpoint is compared first and then replaced, so even a failing marker lookup
  // sends its request to the local server and not to the public site.
  in.endpoint = server.url();
  EXPECT_EQ(check_for_update(in), NOT_AVAILABLE);
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(CheckEnvironment, NoDataFolderMeansTheCheckGoesAhead) {
  ScriptedServer server;
  server.answer(200, reply("0.1.2", PAGE));
  // With both variables gone there is nothing to derive a data folder from, so data_dir stays
  // empty and no marker can stop the check.
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  CheckInputs in = default_check_inputs();
  EXPECT_FALSE(in.data_dir.has_value());
  in.endpoint = server.url();
  EXPECT_EQ(check_for_update(in), OFFER_012);
  EXPECT_EQ(server.requests(), 1);
}

// A loopback port nobody listens on, held for as long as the object lives.
class DeadPort {
 public:
  // Binds but never calls listen(), so the system refuses connections, while the open socket keeps
  // the port from being handed to another process.
  DeadPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, which asks the system to choose a free one;
    // getsockname() then tells which.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~DeadPort() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/updates.json"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The status is judged before the body: 404 with the valid body {} still reports the status, and
// 503 with an empty body is not called unreadable. With status 200, text after the document makes
// it unreadable.
TEST(FetchJson, FailureTexts) {
  ScriptedServer server;
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {404, "{}", "the network answered 404"},
      {400, "{}", "the network answered 400"},
      {503, "", "the network answered 503"},
      {200, "<html></html>", "unreadable response"},
      {200, "", "unreadable response"},
      {200, "{\"a\":1} x", "unreadable response"},
      {200, std::string(1000, '{'), "unreadable response"},
  };
  for (const auto& c : cases) {
    // Shortened because one body is 1000 characters long.
    SCOPED_TRACE(c.body.substr(0, 20));
    server.answer(c.status, c.body);
    const auto got = fetch_json(server.url());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }

  DeadPort dead;
  const auto refused = fetch_json(dead.url());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no connection");

  // Comes last because the server cannot be made to answer again. Silence until the time limit
  // gives the same text as a refused connection.
  server.hang();
  const auto silent = fetch_json(server.url(), {std::chrono::milliseconds(6000), 1s});
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "no connection");
}

TEST(FetchJson, BodyIsCutAtTheCapAndTheCutIsNoFailure) {
  ScriptedServer server;
  // The document is 7 bytes long. After MAX_BODY_BYTES - 7 blanks its closing brace is the last
  // byte kept; with one more blank the brace falls past the cap and the rest no longer parses.
  // Blanks are legal around JSON, so only the cut decides the result.
  const std::string doc = R"({"a":1})";
  const struct {
    std::string name;
    std::string body;
    bool readable;
  } cases[] = {
      {"ends exactly at the cap", std::string(MAX_BODY_BYTES - doc.size(), ' ') + doc, true},
      {"ends one byte past the cap", std::string(MAX_BODY_BYTES - doc.size() + 1, ' ') + doc,
       false},
      {"padding long past the cap", doc + std::string(3 * MIB, '\n'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer(200, c.body);
    const auto got = fetch_json(server.url());
    EXPECT_EQ(got.ok(), c.readable) << (got.ok() ? "" : got.error());
    if (got.ok()) {
      EXPECT_EQ(got.value(), nlohmann::json({{"a", 1}}));
    }
  }

  // An endless body: only stopping at the cap lets this finish before the time-out.
  server.answer([doc](const httplib::Request&, httplib::Response& res) {
    // The provider never signals that it is done, so the server keeps calling it for more data.
    res.set_chunked_content_provider(
        "application/json", [doc](std::size_t offset, httplib::DataSink& sink) {
          // The first chunk is the complete document and each later one is 64 KiB of blanks, so a
          // cut anywhere in the padding leaves readable JSON.
          const std::string chunk = offset == 0 ? doc : std::string(64 * 1024, ' ');
          // The result of write() turns false once the client has closed the connection, which
          // ends the stream and lets the server's destructor finish.
          return sink.write(chunk.data(), chunk.size());
        });
  });
  const auto endless = fetch_json(server.url(), {std::chrono::milliseconds(6000), 60s});
  ASSERT_TRUE(endless.ok()) << endless.error();
  EXPECT_EQ(endless.value(), nlohmann::json({{"a", 1}}));
}

}  // namespace
}  // namespace tarnwick::update
