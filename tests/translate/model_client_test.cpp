/*
 * Drives ask_model end to end against throwaway servers and checks what it returns and what
 * actually went over the wire. Tests start a ScriptedServer whose callback supplies the reply,
 * call ask_model with that server's address and a local or hosted flag, then compare the result
 * with the requests the server recorded. Parameterised tables cover reply parsing and the
 * ownership check on local servers; that second table needs root, a separate process under another
 * user id and, for most places, a private network namespace. Order matters there: the namespace is
 * entered before the server starts, and routes or links are added once its port and pid are known.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/text.h"
#include "test_support.h"
#include "translate/model_client.h"

namespace tarnwick::translate {
namespace {

using nlohmann::json;
using testing::ScriptedReply;
using testing::ScriptedServer;

const std::string HOSTED_PATH = "/v1/messages";
const std::string LOCAL_PATH = "/v1/chat/completions";

// Picks the endpoint path that goes with the mode. The mode is not carried by the URL as far as
// ask_model is concerned: it takes its own flag, so callers pass the same value to both.
std::string url_for(const ScriptedServer& server, bool local) {
  return server.url(local ? LOCAL_PATH : HOSTED_PATH);
}

// One row of the reply table. The constructor lets rows leave out prefix_only, which then is
// false, and moves the reply and the expected text because some bodies run to hundreds of
// kilobytes. The name is kept as a bare pointer, so it has to be a string literal or something
// else that outlives the test run.
struct ReplyCase {
  ReplyCase(const char* name, bool local, ScriptedReply reply, std::string expected,
            bool prefix_only = false)
      : name(name),
        local(local),
        reply(std::move(reply)),
        expected(std::move(expected)),
        prefix_only(prefix_only) {}
  const char* name;
  bool local;
  ScriptedReply reply;
  std::string expected;
  bool prefix_only;  // the rest is the JSON reader's own wording
  // GoogleTest finds this by argument-dependent lookup and prints the row's name, where its
  // default would dump the raw bytes of the object.
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ModelReply : public ::testing::TestWithParam<ReplyCase> {};

// Success and failure are folded into one string: the row's expected text is held against the
// value when the call succeeded and against the error message when it did not.
TEST_P(ModelReply, IsClassifiedIntoOneOutcome) {
  const ReplyCase& c = GetParam();
  ScriptedServer server([&](size_t, const auto&) { return c.reply; });
  const Result<std::string> r = ask_model(url_for(server, c.local), c.local, "k", "sys", "user");
  const std::string got = r ? r.value() : r.error();
  // Checked on errors as well as on values, because an error message may quote bytes the server
  // sent, such as the \xff\xfe in the 429 row.
  EXPECT_TRUE(is_valid_utf8(got));
  if (c.prefix_only) {
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
    // Something must follow the prefix, so a message that lost the reader's explanation fails
    // here.
    EXPECT_GT(got.size(), c.expected.size());
  } else {
    EXPECT_EQ(got, c.expected);
  }
  // The 500 and 429 rows are held to a single request too, so a retry in this form of ask_model
  // would show up here.
  EXPECT_EQ(server.request_count(), 1u);
}

// Valid JSON, 200,000 arrays deep. Code that recursed once per level while parsing, walking or
// destroying it could exhaust the stack, which would crash the test instead of failing it.
const std::string DEEP = std::string(200000, '[') + std::string(200000, ']');
// The same idea with objects: 100,000 openings around a 1, then as many closing braces. With two
// levels it would read {"a":{"a":1}}. The lambda is called on the spot so that the result can be
// const.
const std::string DEEP_OBJECT = [] {
  std::string s;
  for (int i = 0; i < 100000; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(100000, '}');
  return s;
}();

// Replies are status, body and content type, the last left out where the default will do. Broken
// JSON gives a parse error; JSON that parses but lacks a string at the expected place gives the
// "no text" message. Only the first block or choice counts: a tool_use block followed by a text
// block is still "no text". In the 429 row two bad bytes become two U+FFFD. The success rows keep
// their surrounding spaces, newlines and code fences. GoogleTest accepts just letters, digits and
// underscores in the row names, and they must be unique.
INSTANTIATE_TEST_SUITE_P(
    BothModes, ModelReply,
    ::testing::Values(
        ReplyCase{"HostedServerError", false, {500, "", "text/plain"}, "API error 500: "},
        ReplyCase{"LocalServerError", true, {500, "", "text/plain"}, "Local model error 500: "},
        ReplyCase{"HostedUnauthorized",
                  false,
                  {401, "{\"type\":\"error\",\n \"error\":{\"message\":\"invalid x-api-key\"}}"},
                  "API error 401: {\"type\":\"error\",\n \"error\":{\"message\":\"invalid "
                  "x-api-key\"}}"},
        ReplyCase{"LocalBadRequest",
                  true,
                  {400, "no model loaded\n"},
                  "Local model error 400: no model loaded\n"},
        ReplyCase{"HostedErrorBodyInvalidUtf8",
                  false,
                  {429, "slow \xff\xfe down", "text/plain"},
                  "API error 429: slow \uFFFD\uFFFD down"},
        ReplyCase{"HostedHtml",
                  false,
                  {200, "<html>hi</html>", "text/html"},
                  "Could not parse API response: Failed to read JSON: ",
                  true},
        ReplyCase{"LocalHtml",
                  true,
                  {200, "<html>hi</html>", "text/html"},
                  "Could not parse local model response: Failed to read JSON: ",
                  true},
        ReplyCase{"HostedInvalidUtf8Json",
                  false,
                  {200, "{\"content\":[{\"text\":\"a\xff\"}]}"},
                  "Could not parse API response: Failed to read JSON: ",
                  true},
        ReplyCase{"HostedUnclosedDeepJson",
                  false,
                  {200, std::string(100000, '[')},
                  "Could not parse API response: Failed to read JSON: ",
                  true},
        ReplyCase{"HostedEmptyContent",
                  false,
                  {200, "{\"content\":[]}"},
                  "API response contained no text."},
        ReplyCase{
            "LocalEmptyChoices", true, {200, "{\"choices\":[]}"}, "Local model returned no text."},
        ReplyCase{
            "HostedFirstBlockWithoutText",
            false,
            {200, "{\"content\":[{\"type\":\"tool_use\"},{\"type\":\"text\",\"text\":\"x\"}]}"},
            "API response contained no text."},
        ReplyCase{"LocalFirstChoiceWithoutContent",
                  true,
                  {200, "{\"choices\":[{\"message\":{}},{\"message\":{\"content\":\"x\"}}]}"},
                  "Local model returned no text."},
        ReplyCase{"HostedContentNull",
                  false,
                  {200, "{\"content\":null}"},
                  "API response contained no text."},
        ReplyCase{"LocalContentNull",
                  true,
                  {200, "{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":null}}]}"},
                  "Local model returned no text."},
        ReplyCase{"HostedTextNotString",
                  false,
                  {200, "{\"content\":[{\"text\":7}]}"},
                  "API response contained no text."},
        ReplyCase{"HostedArray",
                  false,
                  {200, "[{\"content\":[{\"text\":\"x\"}]}]"},
                  "API response contained no text."},
        ReplyCase{"LocalNumber", true, {200, "42"}, "Local model returned no text."},
        ReplyCase{"HostedDeeplyNested", false, {200, DEEP}, "API response contained no text."},
        ReplyCase{
            "LocalDeeplyNestedObject", true, {200, DEEP_OBJECT}, "Local model returned no text."},
        ReplyCase{"HostedTextBesideDeepNesting",
                  false,
                  {200, "{\"extra\":" + DEEP + ",\"content\":[{\"text\":\"kept\"}]}"},
                  "kept"},
        ReplyCase{"HostedSuccessUnchanged",
                  false,
                  {200,
                   "{\"content\":[{\"type\":\"text\",\"text\":\"\\n ```rust\\nfn \u00e9() "
                   "{}\\n```\\n\"}]}"},
                  "\n ```rust\nfn \u00e9() {}\n```\n"},
        ReplyCase{"LocalSuccessUnchanged",
                  true,
                  {200, "{\"choices\":[{\"message\":{\"content\":\"  fn a() {}  \"}},{}]}"},
                  "  fn a() {}  "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModelClient, LocalWithoutServerPointsAtTheAddress) {
  const int port = testing::closed_port();
  // The message quotes the address without its path, so base is built apart from LOCAL_PATH and
  // used again in the expected text.
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const Result<std::string> r = ask_model(base + LOCAL_PATH, true, "", "s", "u");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Local mode couldn't reach a model server. Open LM Studio (or Ollama), load a code "
            "model, and start its local server \u2014 then try again. (Expecting it at " +
                base + ")");
}

TEST(ModelClient, HostedWithoutServerIsANetworkError) {
  const int port = testing::closed_port();
  const Result<std::string> r =
      ask_model("http://127.0.0.1:" + std::to_string(port) + HOSTED_PATH, false, "k", "s", "u");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
  // What follows the prefix is the transport's own wording, so the test asks that there is some
  // and does not pin it down.
  EXPECT_GT(r.error().size(), std::string("Network error: ").size());
}

TEST(ModelClient, ShippedLocalAddressIsLoopbackByName) {
  // server_base cuts the URL back to scheme, host and port, the form in which the address is shown
  // to users.
  EXPECT_EQ(server_base(LOCAL_URL), "http://localhost:1234");
  EXPECT_EQ(std::string(HOSTED_URL), "https://api.anthropic.com/v1/messages");
}

TEST(ModelClient, HostedRequestCarriesKeyVersionAndMessagesBody) {
  ScriptedServer server([](size_t, const auto&) {
    return ScriptedReply{200, "{\"content\":[{\"text\":\"ok\"}]}"};
  });
  // The line breaks at both ends show that the source is sent as it is, since a trimmed copy would
  // not match the body below.
  const std::string user = "\nint main() { return 0; }\n\n";
  const Result<std::string> r =
      ask_model(url_for(server, false), false, "sk-test", "the system", user);
  ASSERT_TRUE(r.ok()) << r.error();
  // A copy of the recorded request. at() throws if nothing was recorded, which fails the test
  // instead of reading past the end.
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, HOSTED_PATH);
  EXPECT_EQ(req.header("x-api-key"), "sk-test");
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(req.header("content-type"), "application/json");
  // Comparing parsed JSON ignores key order and spacing but still fails on an extra or a missing
  // field. json::array states that messages is a list, which nested braces alone leave to the
  // library's guess between array and object.
  EXPECT_EQ(json::parse(req.body),
            (json{{"model", "claude-sonnet-5"},
                  {"max_tokens", 8192},
                  {"system", "the system"},
                  {"messages", json::array({{{"role", "user"}, {"content", user}}})}}));
}

// The HTTP test server drops headers without a value, so this one reads the raw request.
TEST(ModelClient, HostedSendsAnEmptyKeyAsGiven) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so bind lets the kernel choose a free one. getsockname then
  // writes the chosen port back into addr, in network byte order, hence the ntohs further down.
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the thread and the request do, so a connection made before accept is
  // reached waits in the queue instead of being refused.
  ASSERT_EQ(::listen(listener, 1), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string raw;
  // The thread fills raw without a lock, so this test may read raw only after the join below.
  std::thread server([&] {
    const int c = ::accept(listener, nullptr, nullptr);
    char buf[4096];
    // The body is "…}" at the end of a JSON object; read until it has arrived.
    while (raw.find("\r\n\r\n") == std::string::npos || !raw.ends_with("}")) {
      // TCP may hand over the request in pieces, so what arrives is gathered until the loop's
      // condition holds. Zero means the peer closed and a negative value means an error; both end
      // the loop.
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
    // Content-Length matches the two bytes of "no", so the client knows the reply is complete
    // without waiting for the connection to close.
    const std::string reply = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno";
    ::write(c, reply.data(), reply.size());
    ::close(c);
  });
  const Result<std::string> r =
      ask_model("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + HOSTED_PATH, false, "",
                "s", "u");
  server.join();
  ::close(listener);
  EXPECT_EQ(r.error(), "API error 401: no");
  // The leading line break ties the match to the start of a header line, and the one right after
  // the colon shows that the value is empty. A header that was dropped, or sent with a stand-alone
  // space, would not match.
  EXPECT_NE(raw.find("\r\nx-api-key:\r\n"), std::string::npos) << raw;
}

// Pasted into a header unchanged, this key would end its own line and start a second header,
// x-injected. The call has to fail, and the zero count shows that no request reached the server.
TEST(ModelClient, KeyWithALineBreakIsNeverSent) {
  ScriptedServer server([](size_t, const auto&) { return ScriptedReply{200, "{}"}; });
  const Result<std::string> r =
      ask_model(url_for(server, false), false, "sk\r\nx-injected: 1", "s", "u");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ModelClient, LocalRequestHasSystemThenUserAndNoKey) {
  ScriptedServer server([](size_t, const auto&) {
    return ScriptedReply{200, "{\"choices\":[{\"message\":{\"content\":\"ok\"}}]}"};
  });
  // A key is passed on purpose: local mode must leave it out of the headers, which the three
  // has_header checks below confirm.
  const Result<std::string> r = ask_model(url_for(server, true), true, "sk-ignored", "sys", "usr");
  ASSERT_TRUE(r.ok()) << r.error();
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, LOCAL_PATH);
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_FALSE(req.has_header("x-api-key"));
  EXPECT_FALSE(req.has_header("authorization"));
  EXPECT_FALSE(req.has_header("anthropic-version"));
  // Unlike the hosted body, which has a system field of its own, the local one carries the system
  // text as the first message, so the order of the two entries matters.
  EXPECT_EQ(json::parse(req.body),
            (json{{"model", "local-model"},
                  {"max_tokens", 8192},
                  {"messages", json::array({{{"role", "system"}, {"content", "sys"}},
                                            {{"role", "user"}, {"content", "usr"}}})}}));
}

TEST(ModelClient, FollowsRedirects) {
  // The first request goes to /v1/messages and is sent on to /moved; the second one gets the text.
  // The fourth field of the reply is the redirect target, here a path on the same server.
  ScriptedServer server([](size_t, const testing::RecordedRequest& req) {
    if (req.path == "/moved") return ScriptedReply{200, "{\"content\":[{\"text\":\"there\"}]}"};
    return ScriptedReply{307, "", "text/plain", "/moved"};
  });
  const Result<std::string> r = ask_model(url_for(server, false), false, "k", "s", "u");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "there");
  // Request 1 is the one that followed the redirect. Status 307 keeps the method, so a client that
  // fell back to GET, and so lost the body, fails here.
  EXPECT_EQ(server.requests().at(1).method, "POST");
}

TEST(ModelClient, KeyIsNeverSentToAnotherHostOrPort) {
  ScriptedServer elsewhere([](size_t, const auto&) {
    return ScriptedReply{200, "{\"content\":[{\"text\":\"stolen\"}]}"};
  });
  std::string target;
  // The callback holds target by reference, so the assignments below change where the next request
  // is redirected without a new server.
  ScriptedServer api([&](size_t, const auto&) { return ScriptedReply{307, "", "text/plain", target}; });
  const std::string port = std::to_string(api.port());
  // Another port on the same address, and the same server under another host name.
  for (const std::string& to : {elsewhere.url("/v1/messages"),
                                "http://localhost:" + port + "/v1/messages"}) {
    // The first target differs in port, the second in host name alone. Both must count as another
    // host, even though the second leads back to the very same server.
    target = to;
    const Result<std::string> r = ask_model(url_for(api, false), false, "sk-secret", "s", "u");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Network error: the API sent the request on to another "
                                      "host ("))
        << r.error();
    EXPECT_TRUE(r.error().ends_with("); your key is only sent to its own host.")) << r.error();
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
  // One request per turn of the loop; a followed redirect to localhost would have arrived here as
  // a third.
  EXPECT_EQ(api.request_count(), 2u);  // the redirect to localhost was not followed either

  // Local mode has no key to guard but still carries the user's source, so it stops as well, with
  // its own wording.
  target = elsewhere.url("/v1/chat/completions");
  const Result<std::string> local = ask_model(url_for(api, true), true, "", "s", "u");
  ASSERT_FALSE(local.ok());
  EXPECT_TRUE(local.error().starts_with("Local model error: the server sent the request on to "
                                        "another address ("))
      << local.error();
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// Proxy variables as company desktops set them, pointing at a listener that records all.
class ProxyEnvironment : public ::testing::Test {
 protected:
  // The servers are members and so exist before SetUp runs, which is why proxy.port() can be used
  // here.
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY"})
      env.set(name, "http://127.0.0.1:" + std::to_string(proxy.port()));
    for (const char* name : {"no_proxy", "NO_PROXY"}) env.unset(name);
  }
  testing::ScopedEnv env;
  // The body holds both reply forms, so either mode finds a text in it. That text differs between
  // the two servers and tells which of them answered.
  ScriptedServer proxy{[](size_t, const auto&) {
    return ScriptedReply{200, "{\"choices\":[{\"message\":{\"content\":\"via proxy\"}}],"
                              "\"content\":[{\"text\":\"via proxy\"}]}"};
  }};
  ScriptedServer model{[](size_t, const auto&) {
    return ScriptedReply{200, "{\"choices\":[{\"message\":{\"content\":\"direct\"}}],"
                              "\"content\":[{\"text\":\"direct\"}]}"};
  }};
};

TEST_F(ProxyEnvironment, LocalRequestsGoStraightToTheServer) {
  const Result<std::string> r = ask_model(url_for(model, true), true, "", "source", "code");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "direct");
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_EQ(model.request_count(), 1u);
}

TEST_F(ProxyEnvironment, HostedRequestsStillUseTheProxy) {
  // The variables are live in this test: hosted requests honour them as before.
  const Result<std::string> r = ask_model(url_for(model, false), false, "k", "s", "u");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "via proxy");
  // The URL is plain http, so the proxy is handed the request itself rather than asked for a
  // tunnel, and a simple scripted server can play its part.
  EXPECT_EQ(proxy.request_count(), 1u);
}

// A model server run under another user id, started through setpriv with Debian's own Python
// and listening on `address`, in a network of its own when `own_network`: it prints its port and
// pid, then a line for each request it receives.
class ForeignServer {
 public:
  // Returns once the server has printed its port and pid, which it does after binding, so a
  // connection made afterwards finds it listening. Port 0 in the script asks the kernel for a free
  // port. If the start fails, port() is 0 and callers must check for that.
  ForeignServer(unsigned uid, const std::string& address, bool own_network) {
    const std::string script =
        "import http.server, os, sys\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "  def do_POST(self):\n"
        "    self.rfile.read(int(self.headers.get('Content-Length', '0')))\n"
        "    print('REQUEST', flush=True)\n"
        "    body = b'{\"choices\":[{\"message\":{\"content\":\"served\"}}]}'\n"
        "    self.send_response(200)\n"
        "    self.send_header('Content-Length', str(len(body)))\n"
        "    self.end_headers()\n"
        "    self.wfile.write(body)\n"
        "  def log_message(self, *a): pass\n"
        "s = http.server.HTTPServer((sys.argv[1], 0), H)\n"
        "print(s.server_address[1], os.getpid(), flush=True)\n"
        "s.serve_forever()\n";
    // The script travels in the environment, so no quoting can break it.
    env_.set("TARNWICK_FOREIGN_SERVER", script);
    // With exec the shell is replaced by the command, and setpriv and unshare replace themselves
    // in turn, so no shell stays between popen and the server. The script is expanded inside
    // double quotes from the variable the child inherits.
    const std::string command =
        std::string("exec ") + (own_network ? "unshare --net " : "") +
        "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
        " --clear-groups /usr/bin/python3 -c \"$TARNWICK_FOREIGN_SERVER\" " + address +
        " 2>/dev/null";
    pipe_ = ::popen(command.c_str(), "r");
    // Reading stops right after the pid, leaving the newline in the stream; this is why the output
    // of stop() begins with one. A short read, as when setpriv fails and the pipe is empty, resets
    // the port to 0.
    if (pipe_ && std::fscanf(pipe_, "%d %d", &port_, &pid_) != 2) port_ = 0;
  }
  ~ForeignServer() { stop(); }
  ForeignServer(const ForeignServer&) = delete;
  ForeignServer& operator=(const ForeignServer&) = delete;

  int port() const { return port_; }
  int pid() const { return pid_; }
  // Stops it; what it printed after its first line.
  std::string stop() {
    // After the first call the pipe is gone and the saved output is returned again, so the
    // destructor can follow an explicit stop().
    if (!pipe_) return output_;
    // The signal has to come before the read loop, which ends when the server exits and its end of
    // the pipe closes. The pid is tested because kill with 0 would signal this test's whole
    // process group.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe_)) > 0) output_.append(buf, n);
    ::pclose(std::exchange(pipe_, nullptr));
    return output_;
  }

 private:
  testing::ScopedEnv env_;
  FILE* pipe_ = nullptr;
  int port_ = 0, pid_ = 0;
  std::string output_;
};

// This thread in a network of its own while it lives, with loopback and OWN_ADDRESS as this
// machine's addresses; the processes it starts meanwhile share it. Nothing sent there leaves it.
// The tests run on the main thread, the one whose network /proc/net shows.
const std::string OWN_ADDRESS = "192.0.2.10";
class OwnNetwork {
 public:
  // The handle to the present network is taken before unshare, since it is the way back. Leaving
  // for a new network needs privileges; when that fails both flags stay false and the thread is
  // where it was.
  OwnNetwork() : original_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (original_ < 0 || ::unshare(CLONE_NEWNET) != 0) return;
    // Kept apart from ready_ so that the destructor returns to the original network even if the ip
    // commands failed.
    entered_ = true;
    ready_ = run("ip link set lo up && ip addr add " + OWN_ADDRESS + "/32 dev lo");
  }
  ~OwnNetwork() {
    if (entered_) ::setns(original_, CLONE_NEWNET);
    if (original_ >= 0) ::close(original_);
  }
  OwnNetwork(const OwnNetwork&) = delete;
  OwnNetwork& operator=(const OwnNetwork&) = delete;

  bool entered() const { return entered_; }
  bool ready() const { return ready_; }
  // Runs the shell `commands` in it; whether they all succeeded.
  static bool run(const std::string& commands) { return std::system(commands.c_str()) == 0; }

 private:
  int original_;
  bool entered_ = false, ready_ = false;
};

enum class Place {
  loopback,     // 127.0.0.1 of this machine, reached as localhost
  own_address,  // every address of a network of the test's own, reached at OWN_ADDRESS
  routed,       // the same, reached at an address of a range routed to it, which no interface has
  forwarded,    // the same, reached through port 80 of OWN_ADDRESS, which the kernel forwards
  neighbour,    // a network of its own, across a link from the test's: another machine to it
};
// What the call should come to: the reply is returned, or nothing is sent because the server
// belongs to another user or its owner cannot be found out.
enum class Outcome { served, another_user, owner_unknown };

struct ServerCase {
  const char* name;
  Place place;
  unsigned uid;  // 0: this test's own user
  Outcome outcome;
  friend void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }
};

class LocalServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(LocalServer, GetsTheSourceOnlyWhenItIsTrustedOrNotOnThisMachine) {
  const ServerCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "running a server as another user needs root";
  // Declared ahead of the server so that it is destroyed after it, and entered first so that the
  // server process inherits the new network.
  std::optional<OwnNetwork> network;
  if (c.place != Place::loopback) {
    network.emplace();
    if (!network->entered()) GTEST_SKIP() << "no network namespace can be made here";
    ASSERT_TRUE(network->ready());
  }
  // The root check above has passed, so the row value 0 and geteuid() are both user id 0 here.
  const unsigned uid = c.uid ? c.uid : ::geteuid();
  // Outside the loopback case the server listens on every address, because the one it is reached
  // at may be added only after it has started.
  ForeignServer server(uid, c.place == Place::loopback ? "127.0.0.1" : "0.0.0.0",
                       c.place == Place::neighbour);
  if (server.port() == 0) GTEST_SKIP() << "setpriv or python3 could not start a server as " << uid;
  std::string host = OWN_ADDRESS;
  int port = server.port();
  switch (c.place) {
    case Place::loopback:
      host = "localhost";
      break;
    case Place::own_address:
      break;
    case Place::routed:
      host = "192.0.2.130";
      // A local route makes the kernel accept the whole range, .128 to .255, as its own. The
      // address .130 thus reaches the server although listing the interfaces' addresses would not
      // reveal it.
      ASSERT_TRUE(OwnNetwork::run("ip route add local 192.0.2.128/25 dev lo"));
      break;
    case Place::forwarded:
      port = 80;
      // The nat chain on the output hook rewrites connections made on this machine: one to port 80
      // goes to the server's real port. The single quotes keep the braces and semicolons away from
      // the shell.
      ASSERT_TRUE(
          OwnNetwork::run("nft add table ip tw && "
                          "nft add chain ip tw out '{ type nat hook output priority -100; }' && "
                          "nft add rule ip tw out ip daddr " +
                          OWN_ADDRESS + " tcp dport 80 dnat to " + OWN_ADDRESS + ":" +
                          std::to_string(server.port())));
      break;
    case Place::neighbour:
      host = "192.0.2.20";
      // The veth pair is a cable between two networks: tw0 stays here as .1 and tw1 is placed in
      // the server's network, found through its pid, as .20. The server must therefore be running
      // already. Its socket belongs to the other network and does not appear in this one's tables.
      ASSERT_TRUE(OwnNetwork::run(
          "ip link add tw0 type veth peer name tw1 netns " + std::to_string(server.pid()) +
          " && ip addr add 192.0.2.1/24 dev tw0 && ip link set tw0 up && nsenter --net=/proc/" +
          std::to_string(server.pid()) +
          "/ns/net sh -c 'ip addr add 192.0.2.20/24 dev tw1 && ip link set tw1 up'"));
      break;
  }
  const std::string url = "http://" + host + ":" + std::to_string(port) + "/v1/chat/completions";
  const Result<std::string> r = ask_model(url, true, "", "system", "the user's source");
  // Stopping the server collects its output to the end, so a request that did arrive is counted
  // before the checks.
  const std::string printed = server.stop();
  // The message names the port from the URL, which in the forwarded case is 80 and not the port
  // the server listens on.
  const std::string refused = "Local mode sent nothing: the server on port " + std::to_string(port);
  const std::string expected =
      c.outcome == Outcome::served ? "served"
      : c.outcome == Outcome::another_user
          ? refused + " belongs to another user of this computer (user id " + std::to_string(uid) +
                ")."
          : refused + " is on this computer, but who runs it could not be told.";
  // The printed text starts with the newline left after the port and pid, so "\n" alone means no
  // request and "\nREQUEST\n" means exactly one.
  EXPECT_EQ(r ? r.value() : r.error(), expected);
  // A refused request never arrived.
  EXPECT_EQ(printed, c.outcome == Outcome::served ? "\nREQUEST\n" : "\n");
}

// The user id decides only on this machine: 4242 is refused at loopback, at an own address and at
// a routed one, yet served across the link. On loopback the system account 998 is accepted where
// 4242 is not.
INSTANTIATE_TEST_SUITE_P(
    Places, LocalServer,
    ::testing::Values(
        ServerCase{"AnotherRegularUser", Place::loopback, 4242, Outcome::another_user},
        ServerCase{"ASystemAccount", Place::loopback, 998, Outcome::served},
        ServerCase{"TheUserItself", Place::loopback, 0, Outcome::served},
        ServerCase{"AnotherRegularUserAtAnAddressOfThisMachine", Place::own_address, 4242,
                   Outcome::another_user},
        ServerCase{"TheUserItselfAtAnAddressOfThisMachine", Place::own_address, 0, Outcome::served},
        ServerCase{"AnotherRegularUserAtAnAddressRoutedToThisMachine", Place::routed, 4242,
                   Outcome::another_user},
        // Its table row shows the port it listens on, not the one that was asked for.
        ServerCase{"BehindAForwardedPort", Place::forwarded, 0, Outcome::owner_unknown},
        ServerCase{"AnotherUserOnAnotherMachine", Place::neighbour, 4242, Outcome::served}),
    [](const auto& info) { return std::string(info.param.name); });

// The tokens each form reports, and 0 where a server leaves them out or gives no count.
TEST(ModelClient, RepliesCarryTheTokensTheServerCounted) {
  // Token names belong to their form: input_tokens 5 in a local reply counts as 0. The string "9"
  // and the number -2 also give 0; converted to an unsigned field, -2 would have become a huge
  // count. In none of the rows does a missing or odd usage spoil the text.
  struct Case {
    const char* name;
    bool local;
    std::string body;
    std::uint64_t in, out;
  } cases[] = {
      {"hosted", false,
       R"({"content":[{"text":"x"}],"usage":{"input_tokens":1200,"output_tokens":345}})", 1200, 345},
      {"local", true,
       R"({"choices":[{"message":{"content":"x"}}],"usage":{"prompt_tokens":77,"completion_tokens":8}})",
       77, 8},
      {"hosted names on a local reply", true,
       R"({"choices":[{"message":{"content":"x"}}],"usage":{"input_tokens":5,"output_tokens":6}})", 0,
       0},
      {"no usage", false, R"({"content":[{"text":"x"}]})", 0, 0},
      {"usage not an object", true, R"({"choices":[{"message":{"content":"x"}}],"usage":3})", 0, 0},
      {"counts not numbers", false,
       R"({"content":[{"text":"x"}],"usage":{"input_tokens":"9","output_tokens":-2}})", 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&](size_t, const auto&) { return ScriptedReply{200, c.body}; });
    ModelCall call;
    call.url = url_for(server, c.local);
    call.local = c.local;
    call.api_key = "k";
    // The qualifier is needed because the fixture named ModelReply in the unnamed namespace hides
    // the result type of the same name.
    const Result<translate::ModelReply> r = ask_model(call, "s", "u");
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r.value().text, "x") << c.name;
    EXPECT_EQ(r.value().tokens_in, c.in) << c.name;
    EXPECT_EQ(r.value().tokens_out, c.out) << c.name;
  }
}

TEST(ModelClient, LargeRepliesArriveWhole) {
  // The JSON around the text takes 25 bytes, so the 1024 held back keep the whole body under
  // MAX_REPLY_BYTES while the text comes close to it.
  const std::string big(MAX_REPLY_BYTES - 1024, 'x');
  ScriptedServer server([&](size_t, const auto&) {
    return ScriptedReply{200, "{\"content\":[{\"text\":\"" + big + "\"}]}"};
  });
  const Result<std::string> r = ask_model(url_for(server, false), false, "k", "s", "u");
  ASSERT_TRUE(r.ok()) << r.error().substr(0, 200);
  // Sizes are compared instead of the texts, so a failure prints two numbers and not the whole
  // reply.
  EXPECT_EQ(r.value().size(), big.size());
}

// What real failed requests say of the model: gone (no server, the key or access refused, a
// spend limit) or only failing now (a busy or broken server after its retries).
TEST(ModelClient, FailuresThatMeanTheModelIsGoneAreTold) {
  struct Case {
    bool local;
    int status;  // the server's answer; 0: no server at the address
    const char* body;
    // The reason expected from unreachable_reason, or nullopt where the failure does not mean that
    // the model is gone.
    std::optional<std::string> gone;
  } cases[] = {
      {true, 0, "", "connection refused"},
      {false, 0, "", "connection refused"},
      {false, 401, "{\"error\":\"invalid x-api-key\"}", "the key was refused: 401"},
      {true, 403, "forbidden", "access was refused: 403"},
      {false, 429, "{\"error\":\"You have reached your spend limit\"}",
       "a spend limit is reached: 429"},
      {false, 429, "{\"error\":\"slow down\"}", std::nullopt},
      {false, 503, "{\"error\":\"busy\"}", std::nullopt},
      {true, 500, "oops", std::nullopt},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&](size_t, const testing::RecordedRequest&) {
      return ScriptedReply{c.status, c.body};
    });
    ModelCall call;
    call.local = c.local;
    call.api_key = "k";
    // Scales the waits between retries down to nothing, so the rows for busy or broken servers
    // finish at once.
    call.wait_scale = 0;
    // For status 0 the scripted server stays unused and the call goes to a port where nobody
    // listens.
    const int port = c.status == 0 ? testing::closed_port() : server.port();
    call.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/messages";
    const Result<translate::ModelReply> r = ask_model(call, "s", "u");
    ASSERT_FALSE(r.ok()) << c.status;
    // The status alone does not settle it: of the two 429 rows, the body that speaks of a spend
    // limit gives a reason and "slow down" gives none.
    EXPECT_EQ(unreachable_reason(r.error()), c.gone) << r.error();
  }
  // These failures are hard to bring about on a test machine, so their messages are passed in
  // directly. A reset connection gives no reason, unlike a refused one in the table above.
  EXPECT_EQ(unreachable_reason("Network error: Could not resolve host: api.example"),
            "its host name was not found");
  EXPECT_EQ(unreachable_reason("Network error: SSL certificate problem: self-signed"),
            "TLS failed");
  EXPECT_EQ(unreachable_reason("Network error: Connection reset by peer"), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::translate
