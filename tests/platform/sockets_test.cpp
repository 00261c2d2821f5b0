// Reading the kernel's socket table and the system's user-id ranges.
#include <gtest/gtest.h>

#include "platform/sockets.h"

namespace tarnwick::platform {
namespace {

// value() throws on text that doesn't parse, so this helper is for well-formed literals; a case
// that expects a parse failure calls parse_ip directly.
IpAddress ip(const char* text) { return parse_ip(text).value(); }

TEST(TcpTable, ReadsBothFamiliesInTheKernelsByteOrder) {
  // The kernel prints an IPv4 address as one little-endian word, so 0100007F is the bytes 7F 00 00
  // 01 reversed, 127.0.0.1. The port is plain hex: 04D2 is 4 * 256 + 210 = 1234.
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:04D2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  4242        0 "
      "1 1 0 100 0 0 10 0\n"
      "   1: 0100007F:04D2 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  4242        0 "
      "2 1 0 20 4 30 10 -1\n"
      "   2: garbage\n";
  const std::vector<TcpSocket> rows = parse_tcp_table(v4, false);
  // Four lines give two rows: the header and the garbage row are dropped without failing the rest.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].local, ip("127.0.0.1"));
  EXPECT_EQ(rows[1].local_port, 1234);
  EXPECT_EQ(rows[1].remote, ip("127.0.0.1"));
  EXPECT_EQ(rows[1].remote_port, 0xA1B2);
  // Unlike addresses and ports, the uid column is decimal.
  EXPECT_EQ(rows[1].uid, 4242u);

  // An IPv6 address is four 32-bit words, each reversed on its own: the final 01000000 becomes 00
  // 00 00 01, which makes ::1, and FFFF0000 becomes 00 00 FF FF, the prefix of a mapped IPv4
  // address.
  const std::string v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:04D2 00000000000000000000000000000000:0000 0A "
      "00000000:00000000 00:00000000 00000000   999        0 3 1 0 100 0 0 10 0\n"
      "   1: 0000000000000000FFFF00000100007F:04D2 0000000000000000FFFF00000100007F:C000 01 "
      "00000000:00000000 00:00000000 00000000  1001        0 4 1 0 20 4 30 10 -1\n";
  const std::vector<TcpSocket> rows6 = parse_tcp_table(v6, true);
  ASSERT_EQ(rows6.size(), 2u);
  EXPECT_EQ(rows6[0].local, ip("::1"));
  EXPECT_EQ(rows6[0].uid, 999u);
  // An IPv4 peer of a dual-stack socket reads as the same address as in the IPv4 table.
  EXPECT_EQ(rows6[1].remote, ip("127.0.0.1"));
  EXPECT_EQ(rows6[1].remote_port, 0xC000);
}

// Connections to a server on port 1234 of 192.0.2.10, seen from that machine: its listener on
// all addresses, our end of our connection from 192.0.2.10:50000, the server's end of it, and
// the server's end of another client's connection; in tcp6, a dual-stack server's end.
const std::string SERVER_ROWS =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
    "   0: 00000000:04D2 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1111\n"
    "   1: 0A0200C0:C350 0A0200C0:04D2 01 00000000:00000000 00:00000000 00000000     0\n"
    "   2: 0A0200C0:04D2 0A0200C0:C350 01 00000000:00000000 00:00000000 00000000  4242\n"
    "   3: 0A0200C0:04D2 0A0200C0:C351 01 00000000:00000000 00:00000000 00000000  3333\n";
// Port 1F40 is 8000 and C350 is 50000; 0A0200C0 reads as 192.0.2.10. The rows end at the uid, so
// the parser must not need the timeout and inode columns.
const std::string SERVER_ROWS6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid\n"
    "   0: 0000000000000000FFFF00000A0200C0:1F40 0000000000000000FFFF00000A0200C0:C350 01 "
    "00000000:00000000 00:00000000 00000000  5555\n";

// One lookup, with the addresses given from our side of the connection; an owner of nullopt means
// that no row may match.
struct PeerCase {
  const char* name;
  const char* local;
  int local_port;
  const char* remote;
  int remote_port;
  std::optional<unsigned> owner;
};

TEST(TcpTable, ThePeerIsTheRowThatSeesOurConnectionFromTheOtherSide) {
  const std::vector<TcpSocket> v4 = parse_tcp_table(SERVER_ROWS, false);
  const std::vector<TcpSocket> v6 = parse_tcp_table(SERVER_ROWS6, true);
  for (const PeerCase& c : {
           // The match is row 2, whose local port is 1234 and remote port 50000. Row 1 has the
           // same two ends unswapped and belongs to uid 0, so comparing without the swap would
           // name our own user.
           PeerCase{"the server's end", "192.0.2.10", 50000, "192.0.2.10", 1234, 4242},
           PeerCase{"its other client's", "192.0.2.10", 50001, "192.0.2.10", 1234, 3333},
           PeerCase{"another of our ports", "192.0.2.10", 50002, "192.0.2.10", 1234, std::nullopt},
           PeerCase{"another address", "192.0.2.11", 50000, "192.0.2.10", 1234, std::nullopt},
           PeerCase{"another server port", "192.0.2.10", 50000, "192.0.2.10", 8000, std::nullopt},
       })
    EXPECT_EQ(peer_owner(v4, ip(c.local), c.local_port, ip(c.remote), c.remote_port), c.owner)
        << c.name;
  // An IPv4 connection to a dual-stack server reads in the IPv4 form.
  EXPECT_EQ(peer_owner(v6, ip("192.0.2.10"), 50000, ip("192.0.2.10"), 8000), 5555u);
  EXPECT_EQ(peer_owner(v6, ip("::ffff:192.0.2.10"), 50000, ip("::ffff:192.0.2.10"), 8000), 5555u);
  // The only IPv6 row has server port 8000, so the right addresses with port 1234 find nothing.
  EXPECT_EQ(peer_owner(v6, ip("192.0.2.10"), 50000, ip("192.0.2.10"), 1234), std::nullopt);
}

TEST(Addresses, LoopbackIsAnyOf127AndTheIpv6One) {
  for (const char* yes : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(is_loopback(ip(yes))) << yes;
  for (const char* no : {"10.0.0.1", "::", "0.0.0.0", "::2", "192.168.1.1"})
    EXPECT_FALSE(is_loopback(ip(no))) << no;
  // Parsing takes numeric addresses only; names go through resolve_host.
  EXPECT_EQ(parse_ip("localhost"), std::nullopt);
}

TEST(Addresses, PrivateMeansThisMachineOrAPrivateNetwork) {
  for (const char* yes : {"127.0.0.1", "::1", "10.1.2.3", "172.16.0.1", "172.31.255.254",
                          "192.168.0.10", "169.254.1.1", "::ffff:192.168.1.1", "fd12:3456::1",
                          "fc00::1", "fe80::1"})
    EXPECT_TRUE(is_private(ip(yes))) << yes;
  for (const char* no : {"8.8.8.8", "172.15.255.255", "172.32.0.1", "192.169.0.1", "11.0.0.1",
                         "100.64.0.1", "2001:db8::1", "::ffff:8.8.8.8", "fec0::1", "::"})
    EXPECT_FALSE(is_private(ip(no))) << no;
}

TEST(Addresses, HostsResolveToTheirAddresses) {
  // Comparing the whole vector also rules out duplicates of the one address.
  EXPECT_EQ(resolve_host("127.0.0.1"), std::vector<IpAddress>{ip("127.0.0.1")});
  EXPECT_EQ(resolve_host("[::1]"), std::vector<IpAddress>{ip("::1")});
  // The system may map localhost to IPv4, IPv6 or both, so the test fixes neither count nor order.
  const std::vector<IpAddress> local = resolve_host("localhost");
  ASSERT_FALSE(local.empty());
  for (const IpAddress& a : local) EXPECT_TRUE(is_loopback(a));
  EXPECT_TRUE(resolve_host("").empty());
  EXPECT_TRUE(resolve_host("no-such-host.invalid").empty());
}

TEST(LoginDefs, FirstRegularUidIsUidMinOrAThousand) {
  EXPECT_EQ(first_regular_uid(""), 1000u);
  // A commented-out UID_MIN does not count, and UID_MAX is not mistaken for it.
  EXPECT_EQ(first_regular_uid("# UID_MIN 5\nUID_MAX 60000\n"), 1000u);
  EXPECT_EQ(first_regular_uid("MAIL_DIR /var/mail\nUID_MIN\t\t  500\nGID_MIN 500\n"), 500u);
}

}  // namespace
}  // namespace tarnwick::platform
