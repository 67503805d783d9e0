/*
 * Trades one request PDU for one answer PDU with a Modbus device over a libmodbus context.
 * exchange first reopens a link that is marked lost or has hung up, then dispatches by framing.
 * Over TCP it writes its own MBAP frames and rebuilds answers from received_, matching transaction
 * and unit ids. Over RTU it hands libmodbus the slave id plus the PDU and strips the header and
 * CRC from the confirmation. Failures that leave the stream out of step go through lose, so the
 * next exchange reopens first; time-outs and interruptions fail without it.
 */
#include "devhost/ModbusLink.h"

#include <modbus/modbus.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "devhost/MbapFrame.h"
#include "devhost/ModbusContext.h"
#include "devhost/WaitReadable.h"

namespace devhost {
namespace {

// The unit identifier of a TCP request; a gateway routes on it, a device ignores it.
constexpr int TCP_UNIT_ID = 1;

modbus_t* Connect(modbus_t* context, const std::string& what) {
  // errno is read into reason before modbus_free runs, and a failed connect frees the context, so
  // the caller holds nothing when this throws.
  if (context == nullptr) throw std::runtime_error("cannot set up " + what);
  if (modbus_connect(context) == -1) {
    const std::string reason = modbus_strerror(errno);
    modbus_free(context);
    throw std::runtime_error("cannot connect to " + what + ": " + reason);
  }
  return context;
}

// libmodbus leaves its TCP socket non-blocking.
bool SendAll(int socket, const std::vector<std::uint8_t>& bytes,
             std::chrono::steady_clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a peer that closed fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == -1 && errno == EINTR) continue;
    // A full send buffer waits at most 10 ms for room, then retries; the poll result is not
    // checked because the next send decides.
    if (n == -1 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{socket, POLLOUT, 0};
      poll(&entry, 1, 10);
      continue;
    }
    // Past the deadline, EAGAIN becomes ETIMEDOUT, so the caller's message built from
    // modbus_strerror(errno) reads as a time-out.
    if (n == -1 && errno == EAGAIN) errno = ETIMEDOUT;
    return false;
  }
  return true;
}

Answer Failed(std::string error) {
  return Answer{false, {}, std::move(error)};
}

}  // namespace

std::unique_ptr<ModbusLink> ModbusLink::OpenTcp(const std::string& host, int port,
                                                std::chrono::milliseconds timeout) {
  const std::string name = HostPort(host, port);
  modbus_t* context = Connect(NewTcpContext(host, port, false), name);
  modbus_set_slave(context, TCP_UNIT_ID);
  return std::unique_ptr<ModbusLink>(new ModbusLink(context, Framing::Tcp, name, timeout));
}

std::unique_ptr<ModbusLink> ModbusLink::OpenRtu(const RtuSettings& settings,
                                                std::chrono::milliseconds timeout) {
  modbus_t* context = NewRtuContext(settings);
  if (modbus_set_slave(context, settings.slave) == -1) {
    modbus_free(context);
    throw std::runtime_error("invalid slave id " + std::to_string(settings.slave));
  }
  context = Connect(context, settings.device);
  return std::unique_ptr<ModbusLink>(
      new ModbusLink(context, Framing::Rtu, settings.device, timeout));
}

ModbusLink::ModbusLink(modbus_t* context, Framing framing, std::string name,
                       std::chrono::milliseconds timeout)
    : context_(context), framing_(framing), name_(std::move(name)), timeout_(timeout) {
  // libmodbus's own waits: the connection, and the RTU answer once its first byte came.
  const auto ms = static_cast<std::uint32_t>(timeout.count());
  // Splits the milliseconds into seconds and microseconds; for example, 2500 ms gives 2 s and
  // 500000 µs.
  modbus_set_response_timeout(context_, ms / 1000, (ms % 1000) * 1000);
}

ModbusLink::~ModbusLink() {
  modbus_close(context_);
  modbus_free(context_);
}

Answer ModbusLink::exchange(const Pdu& request) {
  std::string error;
  // A failed reopen keeps lost_ set, so each later exchange tries to reopen again.
  if ((lost_ || hungUp()) && !reopen(error)) return Failed(error);
  return framing_ == Framing::Tcp ? exchangeTcp(request) : exchangeRtu(request);
}

// A closed TCP connection reads as end of file; a serial device or pseudo-terminal
// whose other side went away reports a hang-up.
bool ModbusLink::hungUp() const {
  const int fd = modbus_get_socket(context_);
  pollfd entry{fd, POLLIN, 0};
  if (fd == -1 || poll(&entry, 1, 0) != 1) return false;
  if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  std::uint8_t byte = 0;
  // Peeking leaves any real answer bytes in the socket for exchangeTcp; only a zero-byte read
  // counts as the peer's end of file.
  return framing_ == Framing::Tcp && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool ModbusLink::reopen(std::string& error) {
  modbus_close(context_);
  // Bytes read on the old connection belong to no request on the new one.
  received_.clear();
  lost_ = modbus_connect(context_) == -1;
  if (lost_) error = "cannot reopen the link to " + name_ + ": " + modbus_strerror(errno);
  return !lost_;
}

Answer ModbusLink::lose(std::string error) {
  lost_ = true;
  return Failed(std::move(error));
}

Answer ModbusLink::exchangeTcp(const Pdu& request) {
  const int socket = modbus_get_socket(context_);
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  // The id is incremented before use and wraps from 65535 to 0 as a 16-bit value.
  const MbapHeader header{++transaction_, 0, 0,
                          static_cast<std::uint8_t>(modbus_get_slave(context_))};
  if (!SendAll(socket, FramePdu(header, request), deadline)) {
    return lose(std::string("send failed: ") + modbus_strerror(errno));
  }
  Answer answer;
  // The answer is looked for before waiting, since bytes read during an earlier exchange may
  // already hold it.
  while (!takeTcpAnswer(header.transaction, answer)) {
    switch (WaitReadable(socket, interruptFd_, deadline)) {
      case WaitOutcome::TimedOut:
        // A time-out does not mark the link lost: a late answer will carry an older id and be
        // dropped by takeTcpAnswer.
        return Failed(modbus_strerror(ETIMEDOUT));
      case WaitOutcome::Interrupted:
        return Failed("interrupted");
      case WaitOutcome::Readable:
        break;
    }
    std::uint8_t buffer[MODBUS_TCP_MAX_ADU_LENGTH];
    const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got == 0) return lose("the device closed the connection");
    if (got == -1 && errno != EINTR && errno != EAGAIN) {
      return lose(std::string("receive failed: ") + modbus_strerror(errno));
    }
    if (got > 0) received_.insert(received_.end(), buffer, buffer + got);
  }
  return answer;
}

bool ModbusLink::takeTcpAnswer(std::uint16_t transaction, Answer& answer) {
  while (received_.size() >= MBAP_HEADER_SIZE) {
    const MbapHeader header = ReadMbapHeader(received_.data());
    const std::string fault = MbapHeaderFault(header);
    if (!fault.empty()) {
      // A bad header means frame boundaries can no longer be found, so the link is marked lost and
      // the wait ends with this failure.
      answer = lose("broken frame: " + fault);
      return true;
    }
    // The length field counts the unit id, which ends the header, plus the PDU. With a 7-byte
    // header and a length of 6, the frame is 12 bytes and the PDU 5.
    const auto size = static_cast<std::ptrdiff_t>(MBAP_HEADER_SIZE - 1 + header.length);
    if (static_cast<std::ptrdiff_t>(received_.size()) < size) return false;
    Pdu pdu(received_.begin() + MBAP_HEADER_SIZE, received_.begin() + size);
    received_.erase(received_.begin(), received_.begin() + size);
    // The frame is erased before the id check, so dropped late answers do not pile up in
    // received_.
    if (header.transaction != transaction) continue;  // a late answer to an earlier request
    const int unit = modbus_get_slave(context_);
    // A wrong unit id still leaves the frame boundaries intact, so the link is not marked lost.
    if (header.unit != unit) {
      answer = Failed("answer from unit id " + std::to_string(header.unit) +
                      " to a request for unit id " + std::to_string(unit));
    } else {
      answer = Answer{true, std::move(pdu), {}};
    }
    return true;
  }
  return false;
}

Answer ModbusLink::exchangeRtu(const Pdu& request) {
  // RTU answers carry no id, so stale bytes are discarded before each request.
  modbus_flush(context_);
  // libmodbus takes the slave id in front of the PDU and adds the checksum.
  Pdu raw{static_cast<std::uint8_t>(modbus_get_slave(context_))};
  raw.insert(raw.end(), request.begin(), request.end());
  if (modbus_send_raw_request(context_, raw.data(), static_cast<int>(raw.size())) == -1) {
    return lose(std::string("send failed: ") + modbus_strerror(errno));
  }
  // The wait for the first byte is ours, so that the stop signal can end it.
  switch (WaitReadable(modbus_get_socket(context_), interruptFd_,
                       std::chrono::steady_clock::now() + timeout_)) {
    case WaitOutcome::TimedOut:
      drainLateAnswer();
      return Failed(modbus_strerror(ETIMEDOUT));
    case WaitOutcome::Interrupted:
      return Failed("interrupted");
    case WaitOutcome::Readable:
      break;
  }
  std::uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
  const int length = modbus_receive_confirmation(context_, frame);
  if (length == -1) {
    const int error = errno;
    if (error == ETIMEDOUT) {
      drainLateAnswer();
    } else if (error < MODBUS_ENOBASE) {
      return lose(modbus_strerror(error));  // the line itself failed, not the frame
    }
    return Failed(modbus_strerror(error));
  }
  const int header = modbus_get_header_length(context_);
  const int trailer = 2;  // the CRC
  // The smallest valid answer is the header, a function code and the CRC.
  if (length < header + 1 + trailer) return Failed("short frame");
  return Answer{true, Pdu(frame + header, frame + length - trailer), {}};
}

void ModbusLink::drainLateAnswer() {
  // Passing -1 as the socket makes this wait only for the deadline or the interrupt descriptor;
  // whatever arrived meanwhile is then flushed.
  WaitReadable(-1, interruptFd_, std::chrono::steady_clock::now() + timeout_);
  modbus_flush(context_);
}

}  // namespace devhost
