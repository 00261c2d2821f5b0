/*
 * Tells where the far end of a TCP connection is and which user owns its socket. Addresses are
 * first brought to one 16-byte form, IPv4 mapped into IPv6, so that text, looked-up names,
 * interfaces and the kernel's tables compare byte for byte. The owner comes from /proc/net/tcp and
 * tcp6: their rows are parsed and the one that mirrors our connection is picked. The tables are
 * read anew at each call.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "platform/files.h"
#include "platform/sockets.h"

namespace tarnwick::platform {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "0100007F:04D2": the kernel prints each 32-bit word of the address as the number it is in
// memory, so the number's bytes in our own order are the address's bytes.
bool parse_endpoint(std::string_view text, bool ipv6, IpAddress& ip, int& port) {
  const size_t words = ipv6 ? 4 : 1;
  // Eight digits a word, a colon and four port digits: 13 characters for IPv4, 37 for IPv6. The
  // fixed length keeps the indexing below in range and the port within 65535.
  if (text.size() != 8 * words + 5 || text[8 * words] != ':') return false;
  std::uint8_t raw[16];
  for (size_t w = 0; w < words; ++w) {
    std::uint32_t value = 0;
    for (size_t i = 0; i < 8; ++i) {
      const int d = hex_digit(text[8 * w + i]);
      if (d < 0) return false;
      value = value << 4 | static_cast<std::uint32_t>(d);
    }
    // Copied as a number in memory, not digit by digit: on a little-endian machine "0100007F" is
    // stored as 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(raw + 4 * w, &value, 4);
  }
  ip = {};
  if (ipv6) {
    std::memcpy(ip.data(), raw, 16);
  } else {
    ip[10] = ip[11] = 0xFF;
    std::memcpy(ip.data() + 12, raw, 4);
  }
  port = 0;
  for (size_t i = 8 * words + 1; i < text.size(); ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return false;
    port = port << 4 | d;
  }
  return true;
}

// The address of an IPv4 or IPv6 socket address; none for other families.
std::optional<IpAddress> address_of(const sockaddr* a) {
  IpAddress ip{};
  if (a->sa_family == AF_INET) {
    ip[10] = ip[11] = 0xFF;
    std::memcpy(ip.data() + 12, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, 4);
  } else if (a->sa_family == AF_INET6) {
    std::memcpy(ip.data(), &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, 16);
  } else {
    // Interface lists also hold link-level entries, which have no IP address to compare.
    return std::nullopt;
  }
  return ip;
}

}  // namespace

std::optional<IpAddress> parse_ip(const std::string& text) {
  IpAddress ip{};
  in_addr v4;
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    ip[10] = ip[11] = 0xFF;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  if (::inet_pton(AF_INET6, text.c_str(), ip.data()) == 1) return ip;
  return std::nullopt;
}

bool is_loopback(const IpAddress& ip) {
  static constexpr IpAddress V6_LOOPBACK = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool mapped_v4 = std::memcmp(ip.data(), "\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 12) == 0;
  return ip == V6_LOOPBACK || (mapped_v4 && ip[12] == 127);
}

bool is_private(const IpAddress& ip) {
  if (is_loopback(ip)) return true;
  const bool mapped_v4 = std::memcmp(ip.data(), "\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 12) == 0;
  if (mapped_v4) {
    const std::uint8_t a = ip[12], b = ip[13];
    // The mask keeps the upper four bits of the second byte: 172.31 gives 16 and is private,
    // 172.32 gives 32 and isn't.
    return a == 10 || (a == 172 && (b & 0xF0) == 16) || (a == 192 && b == 168) ||
           (a == 169 && b == 254);
  }
  // fc00::/7 leaves the lowest bit of the first byte free, so fd passes too; fe80::/10 fixes the
  // top two bits of the second, so febf passes and fec0 doesn't.
  return (ip[0] & 0xFE) == 0xFC || (ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80);
}

std::vector<IpAddress> resolve_host(const std::string& host) {
  // "[::1]" as it stands in an address.
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return {};
  std::vector<IpAddress> addresses;
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (const std::optional<IpAddress> ip = address_of(a->ai_addr)) addresses.push_back(*ip);
  ::freeaddrinfo(found);
  return addresses;
}

std::vector<TcpSocket> parse_tcp_table(std::string_view table, bool ipv6) {
  std::vector<TcpSocket> rows;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    TcpSocket row;
    // The queue and timer pairs are joined by colons, so each reads as one field and the uid is
    // the eighth. A line cut short before it is skipped.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> row.uid))
      continue;
    if (!parse_endpoint(local, ipv6, row.local, row.local_port) ||
        !parse_endpoint(remote, ipv6, row.remote, row.remote_port))
      continue;
    rows.push_back(row);
  }
  return rows;
}

std::optional<unsigned> peer_owner(const std::vector<TcpSocket>& rows, const IpAddress& local,
                                   int local_port, const IpAddress& remote, int remote_port) {
  // The server's end of our connection is the row that sees it from the other side.
  for (const TcpSocket& s : rows)
    if (s.local == remote && s.local_port == remote_port && s.remote == local &&
        s.remote_port == local_port)
      return s.uid;
  return std::nullopt;
}

std::optional<unsigned> tcp_peer_owner(const IpAddress& local, int local_port,
                                       const IpAddress& remote, int remote_port) {
  // A server's socket that is a dual-stack IPv6 one shows in tcp6 even for an IPv4 connection.
  for (const bool ipv6 : {false, true}) {
    const std::optional<std::string> table = read_file(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    // A table that can't be read, as tcp6 on a machine without IPv6, doesn't keep the other from
    // being searched.
    if (!table) continue;
    if (const std::optional<unsigned> owner =
            peer_owner(parse_tcp_table(*table, ipv6), local, local_port, remote, remote_port))
      return owner;
  }
  return std::nullopt;
}

bool tcp_peer_is_local(const IpAddress& local, int local_port, const IpAddress& remote,
                       int remote_port) {
  if (is_loopback(remote)) return true;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) == 0) {
    bool ours = false;
    for (const ifaddrs* i = interfaces; i && !ours; i = i->ifa_next)
      ours = i->ifa_addr && address_of(i->ifa_addr) == remote;
    ::freeifaddrs(interfaces);
    if (ours) return true;
  }
  // Reached at an address no interface holds (a range routed to this machine as a whole): the
  // kernel's table still holds the other end.
  return tcp_peer_owner(local, local_port, remote, remote_port).has_value();
}

unsigned first_regular_uid(std::string_view login_defs) {
  std::istringstream lines{std::string(login_defs)};
  std::string line;
  unsigned found = 1000;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name;
    unsigned value;
    // The whole first word must match, so a commented-out "#UID_MIN" is passed over; a value that
    // isn't a number changes nothing, and the last good line wins.
    if (fields >> name && name == "UID_MIN" && fields >> value) found = value;
  }
  return found;
}

bool trusted_server_owner(unsigned uid) {
  if (uid == ::getuid() || uid == 0) return true;
  const std::optional<std::string> defs = read_file("/etc/login.defs");
  // Strictly below: with a first regular id of 1000, 999 passes and 1000 does not.
  return uid < first_regular_uid(defs ? *defs : "");
}

}  // namespace tarnwick::platform
