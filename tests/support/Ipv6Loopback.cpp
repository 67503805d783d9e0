#include "tests/support/Ipv6Loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool HasIpv6Loopback() {
  const int s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s == -1) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return bound;
}
