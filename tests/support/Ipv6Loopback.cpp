#include "tests/support/Ipv6Loopback.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool HasIpv6Loopback() {
  // libmodbus resolves with AI_ADDRCONFIG, which drops IPv6 addresses, ::1 included,
  // on a machine whose only IPv6 address is the loopback one.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo("::1", "0", &hints, &found) != 0) return false;
  freeaddrinfo(found);
  const int s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s == -1) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return bound;
}
