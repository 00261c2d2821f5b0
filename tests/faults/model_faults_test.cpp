// Model servers that break off, stall, garble or flood their answer: every case ends in the
// error text the user is meant to see (or, for a huge but valid reply, in the reply's text),
// and the process goes on.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "raw_server.h"
#include "translate/model_client.h"

namespace tarnwick::faults {
namespace {

using translate::ask_model;

constexpr std::size_t BIG = 3u << 20;

std::string headers(int status, const std::string& more) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" + more +
         "Connection: close\r\n\r\n";
}

std::string local_unreachable(const RawServer& server) {
  return "Local mode couldn't reach a model server. Open LM Studio (or Ollama), load a code "
         "model, and start its local server \u2014 then try again. (Expecting it at " +
         translate::server_base(server.url()) + ")";
}

struct BrokenTransfer {
  const char* name;
  RawServer::Script script;
  friend void PrintTo(const BrokenTransfer& b, std::ostream* os) { *os << b.name; }
};

// Each breaks the transfer after a status of 200 has arrived.
const std::vector<BrokenTransfer>& broken_transfers() {
  static const std::vector<BrokenTransfer> all = {
      {"reset in the middle of the body",
       [](int fd, const std::string&) {
         send_all(fd, headers(200, "Content-Length: 1000\r\n") + R"({"content":[{"text":")");
         std::this_thread::sleep_for(200ms);
         reset_connection(fd);
         return false;
       }},
      {"stall after the headers, then close",
       [](int fd, const std::string&) {
         send_all(fd, headers(200, "Content-Length: 100\r\n"));
         std::this_thread::sleep_for(1500ms);
         return true;
       }},
      {"chunked body cut inside a chunk",
       [](int fd, const std::string&) {
         send_all(fd, headers(200, "Transfer-Encoding: chunked\r\n") +
                          "10\r\n{\"content\":[{\"te\r\n20\r\nxt\":\"half");
         return true;
       }},
      {"chunked body without its last chunk",
       [](int fd, const std::string&) {
         send_all(fd, headers(200, "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n");
         return true;
       }},
      {"chunk size that is no number",
       [](int fd, const std::string&) {
         send_all(fd, headers(200, "Transfer-Encoding: chunked\r\n") + "zz\r\n{}\r\n0\r\n\r\n");
         return true;
       }},
  };
  return all;
}

class BrokenTransferTest : public ::testing::TestWithParam<BrokenTransfer> {};

TEST_P(BrokenTransferTest, HostedModeReportsANetworkError) {
  RawServer server(GetParam().script);
  const Result<std::string> r = ask_model(server.url("/v1/messages"), false, "key", "s", "u");
  ASSERT_FALSE(r.ok()) << "a broken transfer was taken as a reply: " << r.value();
  EXPECT_TRUE(r.error().starts_with("Network error: ")) << r.error();
  EXPECT_GT(r.error().size(), std::string("Network error: ").size());
  EXPECT_EQ(r.error().find('\n'), std::string::npos) << r.error();
}

TEST_P(BrokenTransferTest, LocalModeReportsTheServerUnreachable) {
  RawServer server(GetParam().script);
  const Result<std::string> r = ask_model(server.url("/v1/chat/completions"), true, "", "s", "u");
  ASSERT_FALSE(r.ok()) << "a broken transfer was taken as a reply: " << r.value();
  EXPECT_EQ(r.error(), local_unreachable(server));
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenTransferTest, ::testing::ValuesIn(broken_transfers()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// 50 MB answers, sent as fast as the client reads them.
RawServer::Script big_answer(int status, std::string body) {
  return [status, body = std::move(body)](int fd, const std::string&) {
    send_all(fd, headers(status, "Content-Length: " + std::to_string(body.size()) + "\r\n"));
    send_all(fd, body, std::chrono::milliseconds(120000));
    return true;
  };
}

TEST(HugeReply, ValidJsonGivesItsWholeText) {
  const std::string text(BIG, 'a');
  RawServer server(big_answer(200, R"({"content":[{"type":"text","text":")" + text + "\"}]}"));
  const Result<std::string> r = ask_model(server.url("/v1/messages"), false, "key", "s", "u");
  ASSERT_TRUE(r.ok()) << r.error().substr(0, 200);
  EXPECT_EQ(r.value().size(), text.size());
  EXPECT_EQ(r.value(), text);
}

TEST(HugeReply, RefusalCarriesTheWholeBody) {
  RawServer server(big_answer(500, std::string(BIG, 'x')));
  const Result<std::string> r = ask_model(server.url("/v1/chat/completions"), true, "", "s", "u");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().size(), std::string("Local model error 500: ").size() + BIG);
  EXPECT_TRUE(r.error().starts_with("Local model error 500: xxx"));
}

TEST(HugeReply, GarbageIsUnreadable) {
  std::string body(BIG, '\xff');
  body.replace(0, 9, R"({"text":")");
  RawServer server(big_answer(200, body));
  const Result<std::string> r = ask_model(server.url("/v1/messages"), false, "key", "s", "u");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Could not parse API response: Failed to read JSON: "))
      << r.error().substr(0, 200);
}

TEST(HugeReply, DeepNestingGivesNoText) {
  const std::size_t depth = 1u << 20;
  RawServer server(big_answer(200, R"({"choices":[{"message":{"content":)" +
                                       std::string(depth, '[') + std::string(depth, ']') + "}}]}"));
  const Result<std::string> r = ask_model(server.url("/v1/chat/completions"), true, "", "s", "u");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Local model returned no text.");
}

// Past the cap a reply is refused and never read whole, whether its length is announced or
// it streams in chunks without end.
TEST(HugeReply, PastTheCapIsRefusedUnread) {
  const std::size_t past_cap = translate::MAX_REPLY_BYTES + (1u << 20);
  const std::string chunk(1u << 20, 'a');
  const RawServer::Script announced = [&](int fd, const std::string&) {
    send_all(fd, headers(200, "Content-Length: " + std::to_string(past_cap) + "\r\n"));
    for (std::size_t sent = 0; sent < past_cap && send_all(fd, chunk); sent += chunk.size()) {
    }
    return true;
  };
  const RawServer::Script endless = [&](int fd, const std::string&) {
    send_all(fd, headers(200, "Transfer-Encoding: chunked\r\n"));
    const std::string framed = "100000\r\n" + chunk + "\r\n";  // 1 MiB per chunk
    for (std::size_t sent = 0; sent < past_cap && send_all(fd, framed); sent += chunk.size()) {
    }
    return true;
  };
  for (const RawServer::Script& script : {announced, endless}) {
    for (const bool local : {false, true}) {
      RawServer server(script);
      const Result<std::string> r = ask_model(server.url("/v1/x"), local, "key", "s", "u");
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), std::string(local ? "Local model error" : "API error") +
                               ": the reply was larger than 4 MiB and was not read.");
    }
  }
}

}  // namespace
}  // namespace tarnwick::faults
