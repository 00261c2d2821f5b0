#pragma once

// A one-connection-at-a-time TCP server on 127.0.0.1 that misbehaves on purpose: it reads
// each request whole, then hands the socket to a script that writes what it likes (half a
// body, a stall, a reset). Every wait is bounded, so a client that never comes or a script
// that writes into a closed socket cannot hang a test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tarnwick::faults {

using namespace std::chrono_literals;

// Writes all of `data`; false once the peer is gone or `limit` has passed.
inline bool send_all(int fd, std::string_view data,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!data.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 200) < 0) return false;
    if (!(p.revents & POLLOUT)) {
      if (p.revents & (POLLERR | POLLHUP)) return false;
      continue;
    }
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Closes with a reset (RST) instead of an orderly end of stream.
inline void reset_connection(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

class RawServer {
 public:
  // Gets the connected socket and the request as read; closes it unless it returns false
  // (then the script closed or reset it itself).
  using Script = std::function<bool(int fd, const std::string& request)>;

  explicit RawServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }
  // Whether the script should give up: the test is over.
  bool stopping() const { return stop_; }

 private:
  void serve() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      const std::string request = read_request(fd);
      if (script_(fd, request)) ::close(fd);
    }
  }

  // Headers and, when there is one, the body by its Content-Length: a socket closed with
  // unread input would send a reset where the script wants an orderly end.
  std::string read_request(int fd) {
    std::string in;
    std::size_t want = std::string::npos;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (in.size() < want && std::chrono::steady_clock::now() < deadline && !stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = in.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        std::size_t body = 0;
        std::string lower = in.substr(0, end);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (const std::size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
          body = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        want = end + 4 + body;
      }
    }
    return in;
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace tarnwick::faults
