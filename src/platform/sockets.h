#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who is at the other end of a connection on this machine.
namespace tarnwick::platform {

// An IP address in its 16-byte IPv6 form (an IPv4 address mapped, ::ffff:a.b.c.d).
using IpAddress = std::array<std::uint8_t, 16>;

// `text` in dotted IPv4 or IPv6 notation; none when it is neither.
std::optional<IpAddress> parse_ip(const std::string& text);

bool is_loopback(const IpAddress& ip);

// Whether `ip` is on this machine or a private network: loopback, the private IPv4 ranges
// (10/8, 172.16/12, 192.168/16), link-local (169.254/16, fe80::/10) and unique local IPv6
// addresses (fc00::/7).
bool is_private(const IpAddress& ip);

// The addresses `host` (a name or an address in either notation) stands for; empty when it
// cannot be looked up. Blocks while the name is looked up.
std::vector<IpAddress> resolve_host(const std::string& host);

// One row of the kernel's TCP socket table.
struct TcpSocket {
  IpAddress local{}, remote{};
  int local_port = 0, remote_port = 0;
  unsigned uid = 0;  // the socket's owner
};

// The rows of /proc/net/tcp or /proc/net/tcp6 in `table`; rows that cannot be read are left
// out. Pure: no input or output.
std::vector<TcpSocket> parse_tcp_table(std::string_view table, bool ipv6);

// The owner of the row of `rows` that is the other end of our TCP connection from `local` to
// `remote`: the row whose local end is `remote` and whose remote end is `local`. None when no
// row is. Pure.
std::optional<unsigned> peer_owner(const std::vector<TcpSocket>& rows, const IpAddress& local,
                                   int local_port, const IpAddress& remote, int remote_port);

// The owner of the socket at the other end of our TCP connection from `local` to `remote`,
// both on this machine: for a server, the user that opened its listening socket. None when
// it cannot be told.
std::optional<unsigned> tcp_peer_owner(const IpAddress& local, int local_port,
                                       const IpAddress& remote, int remote_port);

// Whether the other end of our TCP connection from `local` to `remote` is on this machine,
// whatever address it was reached at: `remote` is loopback or an address of one of this
// machine's interfaces, or the kernel's socket table holds the other end.
bool tcp_peer_is_local(const IpAddress& local, int local_port, const IpAddress& remote,
                       int remote_port);

// UID_MIN of `login_defs` (the text of /etc/login.defs): the first id of a regular user;
// 1000 when it names none. Pure.
unsigned first_regular_uid(std::string_view login_defs);

// Whether a server run by `uid` may be trusted with what this user sends it: this user, root,
// or a system account (an id below the first regular user's).
bool trusted_server_owner(unsigned uid);

}  // namespace tarnwick::platform
