/*
 * Listens on a free loopback TCP port and relays each client, one at a time, to an upstream
 * loopback port. Requests pass through unchanged, and the upstream's bytes are cut into Modbus TCP
 * answers. A Shaper is called with the number of answers seen so far and chooses, for each answer,
 * whether to rewrite it, drop it, delay it, hold it to go out with the next one, or split it into
 * pieces. The constructor starts the serving thread, and the destructor sets stop_ and joins it;
 * each poll waits at most 50 ms, so the join ends soon after.
 */
#include "tests/support/FaultProxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testproxy {
namespace {

constexpr std::size_t HEADER = 7;  // transaction id, protocol id, length, unit id

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

int ConnectUpstream(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  if (s != -1 && connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return s;
  }
  if (s != -1) close(s);
  return -1;
}

bool SendAll(int s, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = send(s, bytes, size, MSG_NOSIGNAL);
    if (sent == -1 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Appends what `from` has to `to`; false when it closed or failed.
bool Pull(int from, Frame& to) {
  std::uint8_t buffer[512];
  const ssize_t got = recv(from, buffer, sizeof buffer, 0);
  if (got == -1 && errno == EINTR) return true;
  if (got <= 0) return false;
  to.insert(to.end(), buffer, buffer + got);
  return true;
}

}  // namespace

FaultProxy::FaultProxy(int upstreamPort, Shaper shaper)
    : upstreamPort_(upstreamPort), shaper_(std::move(shaper)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (listener_ == -1 ||
      bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    const std::string reason = std::generic_category().message(errno);
    if (listener_ != -1) close(listener_);
    throw std::runtime_error("proxy cannot listen: " + reason);
  }
  port_ = ntohs(address.sin_port);
  // The thread starts only after port_ is set, so serve() and any caller see the final port.
  thread_ = std::thread([this] { serve(); });
}

FaultProxy::~FaultProxy() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void FaultProxy::serve() {
  while (!stop_) {
    pollfd entry{listener_, POLLIN, 0};
    // The 50 ms time-out lets the loop see stop_ even when no client connects.
    if (poll(&entry, 1, 50) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client == -1) continue;
    ++connections_;
    const int on = 1;  // each piece of a split answer in a segment of its own
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const int upstream = ConnectUpstream(upstreamPort_);
    if (upstream != -1) {
      // Clients are served one after another: a second connection waits in the backlog until this
      // relay returns.
      relay(client, upstream);
      close(upstream);
    }
    close(client);
  }
}

void FaultProxy::relay(int client, int upstream) {
  Frame requests;
  Frame answers;
  Frame held;
  while (!stop_) {
    pollfd entries[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (poll(entries, 2, 50) <= 0) continue;
    if (entries[0].revents != 0) {
      if (!Pull(client, requests)) return;
      if (!SendAll(upstream, requests.data(), requests.size())) return;
      // Requests go upstream as they arrive, with no framing.
      requests.clear();
    }
    if (entries[1].revents != 0) {
      if (!Pull(upstream, answers)) return;
      if (!forwardAnswers(answers, held, client)) return;
    }
  }
}

bool FaultProxy::forwardAnswers(Frame& bytes, Frame& held, int client) {
  while (bytes.size() >= HEADER) {
    // The length field in bytes 4 and 5 counts the unit id and the PDU, so a frame is 6 bytes plus
    // that length; for example, length 5 gives an 11-byte frame.
    const std::size_t size = 6 + ((bytes[4] << 8) | bytes[5]);
    if (bytes.size() < size) return true;
    Frame frame(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    // answers_ counts every framed answer, dropped ones included, so the shaper's index follows
    // the upstream's order.
    const Treatment treatment = shaper_ ? shaper_(answers_) : Treatment{};
    ++answers_;
    if (treatment.rewrite) treatment.rewrite(frame);
    if (treatment.drop) continue;
    held.insert(held.end(), frame.begin(), frame.end());
    // A held answer goes out together with the next answer that is not held, in the same sends.
    if (treatment.withNext) continue;
    std::this_thread::sleep_for(treatment.delay);
    const int pieces = std::max(1, treatment.pieces);
    // Rounds up so the pieces cover every byte; for example, 11 bytes in 3 pieces gives a step of
    // 4, sending 4, 4 and 3.
    const std::size_t step = (held.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < held.size(); at += step) {
      if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!SendAll(client, held.data() + at, std::min(step, held.size() - at))) return false;
    }
    held.clear();
  }
  return true;
}

std::function<void(Frame&)> SetHeaderByte(int index, std::uint8_t value) {
  return [index, value](Frame& frame) { frame[static_cast<std::size_t>(index)] = value; };
}

}  // namespace testproxy
