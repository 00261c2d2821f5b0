// An update server that answers too slowly: the check gives up within its limits and reports
// no update, even when what had arrived by then looked like an offer.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "raw_server.h"
#include "update/update.h"

namespace tarnwick::faults {
namespace {

const std::string NOT_AVAILABLE = R"({"available":false,"current":"0.1.1"})";

update::CheckInputs short_limits(const RawServer& server) {
  update::CheckInputs inputs;
  inputs.endpoint = server.url("/updates.json");
  inputs.data_dir = std::nullopt;
  inputs.limits.connect_timeout = std::chrono::milliseconds(2000);
  inputs.limits.total_timeout = std::chrono::milliseconds(1500);
  return inputs;
}

// A 10 MB body that starts as a complete offer and then trickles blanks, a kilobyte at a time.
TEST(SlowUpdateServer, TricklingTenMegabytesGivesUpWithNoUpdate) {
  const std::size_t total = 10u << 20;
  RawServer server([&](int fd, const std::string&) {
    const std::string offer =
        R"({"tarnwick":{"version":"9.9.9","page":"https://updates.tarnwick.org/9.9.9"}})";
    if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(total) + "\r\n\r\n" + offer))
      return true;
    const std::string blanks(1024, ' ');
    // Stops when the client hangs up, or after a minute at the latest.
    for (std::size_t sent = offer.size(); sent < total && !server.stopping(); sent += 1024) {
      if (!send_all(fd, blanks, std::chrono::milliseconds(2000))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      static_cast<void>(sent);
    }
    return true;
  });
  EXPECT_EQ(update::check_for_update(short_limits(server)), NOT_AVAILABLE);
  EXPECT_EQ(server.connections(), 1);
}

TEST(SlowUpdateServer, StallAfterTheHeadersGivesUpWithNoUpdate) {
  RawServer server([&](int fd, const std::string&) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
    for (int i = 0; i < 600 && !server.stopping(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  });
  EXPECT_EQ(update::check_for_update(short_limits(server)), NOT_AVAILABLE);
}

TEST(SlowUpdateServer, ResetAfterAnOfferWithItsLengthUnmetGivesNoUpdate) {
  RawServer server([](int fd, const std::string&) {
    send_all(fd,
             "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"
             R"({"tarnwick":{"version":"9.9.9","page":"https://updates.tarnwick.org/9.9.9"}})");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reset_connection(fd);
    return false;
  });
  EXPECT_EQ(update::check_for_update(short_limits(server)), NOT_AVAILABLE);
}

}  // namespace
}  // namespace tarnwick::faults
