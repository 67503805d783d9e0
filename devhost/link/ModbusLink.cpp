#include "devhost/link/ModbusLink.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "devhost/link/MbapFrame.h"
#include "devhost/link/ModbusContext.h"
#include "devhost/link/WaitReadable.h"

namespace devhost {
namespace {

// The register the resynchronising read asks for: any one the device holds; not 0,
// whose read starts a new round in the simulator.
constexpr int SYNC_REGISTER = 1;

// libmodbus leaves its TCP socket non-blocking.
bool SendAll(int socket, const std::vector<std::uint8_t>& bytes,
             std::chrono::steady_clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == -1 && errno == EINTR) continue;
    if (n == -1 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{socket, POLLOUT, 0};
      poll(&entry, 1, 10);
      continue;
    }
    if (n == -1 && errno == EAGAIN) errno = ETIMEDOUT;
    return false;
  }
  return true;
}

Answer Failed(std::string error) {
  return Answer{false, {}, std::move(error)};
}

// Whether `answer` can answer `request`: the request's function or its exception,
// and for a read the byte count of the registers asked for. A write's echo is the
// plug-in's to judge.
bool Answers(const Pdu& request, const Pdu& answer) {
  if (answer.size() == 2 && answer[0] == (request[0] | 0x80)) return true;
  if (answer.empty() || answer[0] != request[0]) return false;
  if (request[0] != MODBUS_FC_READ_HOLDING_REGISTERS) return true;
  return request.size() == 5 && answer.size() >= 2 && answer[1] == 2 * request[4];
}

}  // namespace

std::unique_ptr<ModbusLink> ModbusLink::OpenTcp(const std::string& host, int port,
                                                std::chrono::milliseconds timeout, int unit,
                                                int interruptFd) {
  const std::string name = HostPort(host, port);
  modbus_t* context = NewTcpContext(host, port, false);
  std::unique_ptr<ModbusLink> link(
      new ModbusLink(context, Framing::Tcp, name, timeout, interruptFd));
  if (modbus_set_slave(context, unit) == -1) {
    throw std::runtime_error("invalid unit id " + std::to_string(unit));
  }
  link->connect();
  return link;
}

std::unique_ptr<ModbusLink> ModbusLink::OpenRtu(const RtuSettings& settings,
                                                std::chrono::milliseconds timeout,
                                                int interruptFd) {
  modbus_t* context = NewRtuContext(settings);
  std::unique_ptr<ModbusLink> link(
      new ModbusLink(context, Framing::Rtu, settings.device, timeout, interruptFd));
  if (modbus_set_slave(context, settings.slave) == -1) {
    throw std::runtime_error("invalid slave id " + std::to_string(settings.slave));
  }
  link->connect();
  return link;
}

ModbusLink::ModbusLink(modbus_t* context, Framing framing, std::string name,
                       std::chrono::milliseconds timeout, int interruptFd)
    : context_(context),
      framing_(framing),
      name_(std::move(name)),
      timeout_(timeout),
      interruptFd_(interruptFd) {
  // libmodbus's own waits: the TCP connect, and the RTU answer once its first byte
  // came. Set before connecting, or the connect takes libmodbus's 0.5 s.
  const auto ms = static_cast<std::uint32_t>(timeout.count());
  modbus_set_response_timeout(context_, ms / 1000, (ms % 1000) * 1000);
}

ModbusLink::~ModbusLink() {
  closeContext();
  modbus_free(context_);
}

void ModbusLink::connect() {
  std::string reason;
  if (openContext(reason)) return;
  // A stop signal during the connect: the run ends before its first exchange, with
  // the signal's exit status.
  if (WaitReadable(-1, interruptFd_, std::chrono::steady_clock::now()) ==
      WaitOutcome::Interrupted) {
    lost_ = true;
    return;
  }
  if (reason == LINE_IN_USE || reason == LINE_EXCLUSIVE) {
    throw std::runtime_error(name_ + " is " + reason);
  }
  const char* verb = framing_ == Framing::Tcp ? "cannot connect to " : "cannot open ";
  throw std::runtime_error(verb + name_ + ": " + reason);
}

// Two masters on one line would each take the other's answers. The lock keeps out
// another devhost (root included); TIOCEXCL refuses the open to other programs
// without CAP_SYS_ADMIN.
bool ModbusLink::openContext(std::string& reason) {
  if (framing_ == Framing::Rtu && !lockLine(reason)) return false;
  if (modbus_connect(context_) == -1) {
    reason = ConnectFailure(errno, timeout_);
    lineLock_.reset();
    return false;
  }
  if (framing_ == Framing::Tcp) return true;
  if (ioctl(modbus_get_socket(context_), TIOCEXCL) == -1) {
    reason = std::string("exclusive mode (TIOCEXCL) refused: ") + modbus_strerror(errno);
    closeContext();
    return false;
  }
  return true;
}

// libmodbus's open sets the line's rate and framing at once: were the lock taken on
// its descriptor, a run that found the line held would first have changed them under
// the run that holds it. So the lock is taken on a descriptor of its own, before.
bool ModbusLink::lockLine(std::string& reason) {
  Descriptor line(::open(name_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (line.get() == -1) {
    reason = ConnectFailure(errno, timeout_);
    return false;
  }
  if (flock(line.get(), LOCK_EX | LOCK_NB) == -1) {
    reason = errno == EWOULDBLOCK ? LINE_IN_USE : modbus_strerror(errno);
    return false;
  }
  lineLock_ = std::move(line);
  return true;
}

void ModbusLink::closeContext() {
  const int line = modbus_get_socket(context_);
  // The exclusive mode outlives this descriptor while another one is open (socat
  // keeps both ends of a pseudo-terminal pair).
  if (framing_ == Framing::Rtu && line != -1) ioctl(line, TIOCNXCL);
  // libmodbus puts the line's settings back as it closes it: still under the lock.
  modbus_close(context_);
  lineLock_.reset();
}

Answer ModbusLink::exchange(const Pdu& request) {
  std::string error;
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
  return framing_ == Framing::Tcp && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool ModbusLink::reopen(std::string& error) {
  closeContext();
  received_.clear();
  std::string reason;
  lost_ = !openContext(reason);
  if (lost_) error = "cannot reopen the link to " + name_ + ": " + reason;
  return !lost_;
}

Answer ModbusLink::lose(std::string error) {
  lost_ = true;
  return Failed(std::move(error));
}

Answer ModbusLink::exchangeTcp(const Pdu& request) {
  const int socket = modbus_get_socket(context_);
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  const MbapHeader header{++transaction_, 0, 0,
                          static_cast<std::uint8_t>(modbus_get_slave(context_))};
  if (!SendAll(socket, FramePdu(header, request), deadline)) {
    return lose(std::string("send failed: ") + modbus_strerror(errno));
  }
  Answer answer;
  while (!takeTcpAnswer(header.transaction, answer)) {
    switch (WaitReadable(socket, interruptFd_, deadline)) {
      case WaitOutcome::TimedOut:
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
      answer = lose("broken frame: " + fault);
      return true;
    }
    const auto size = static_cast<std::ptrdiff_t>(MBAP_HEADER_SIZE - 1 + header.length);
    if (static_cast<std::ptrdiff_t>(received_.size()) < size) return false;
    Pdu pdu(received_.begin() + MBAP_HEADER_SIZE, received_.begin() + size);
    received_.erase(received_.begin(), received_.begin() + size);
    if (header.transaction != transaction) continue;  // a late answer to an earlier request
    const int unit = modbus_get_slave(context_);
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
  Answer failed;
  if (outOfStep_ && !resynchronise(failed)) return failed;
  std::string error;
  if (!sendRtu(request, error)) return lose(error);
  Pdu pdu;
  const Received received = receiveRtu(std::chrono::steady_clock::now() + timeout_, pdu, error);
  outOfStep_ = received != Received::Frame || !Answers(request, pdu);
  switch (received) {
    case Received::Frame:
      return Answer{true, std::move(pdu), {}};
    case Received::Lost:
      return lose(error);
    default:
      return Failed(error);
  }
}

bool ModbusLink::sendRtu(const Pdu& request, std::string& error) {
  modbus_flush(context_);
  // libmodbus takes the slave id in front of the PDU and adds the checksum.
  Pdu raw{static_cast<std::uint8_t>(modbus_get_slave(context_))};
  raw.insert(raw.end(), request.begin(), request.end());
  if (modbus_send_raw_request(context_, raw.data(), static_cast<int>(raw.size())) == -1) {
    error = std::string("send failed: ") + modbus_strerror(errno);
    return false;
  }
  return true;
}

ModbusLink::Received ModbusLink::receiveRtu(std::chrono::steady_clock::time_point deadline,
                                            Pdu& pdu, std::string& error) {
  // The wait for the first byte is ours, so that the stop signal can end it.
  switch (WaitReadable(modbus_get_socket(context_), interruptFd_, deadline)) {
    case WaitOutcome::TimedOut:
      error = modbus_strerror(ETIMEDOUT);
      return Received::TimedOut;
    case WaitOutcome::Interrupted:
      error = "interrupted";
      return Received::Interrupted;
    case WaitOutcome::Readable:
      break;
  }
  std::uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
  const int length = modbus_receive_confirmation(context_, frame);
  if (length == -1) {
    const int failure = errno;
    error = modbus_strerror(failure);
    // Below libmodbus's own codes, other than its byte time-out, the line itself failed.
    return failure < MODBUS_ENOBASE && failure != ETIMEDOUT ? Received::Lost : Received::Broken;
  }
  const int header = modbus_get_header_length(context_);
  const int trailer = 2;  // the CRC
  // libmodbus gives 0 for a frame of another slave.
  if (length < header + 1 + trailer) {
    error = "short frame";
    return Received::Broken;
  }
  pdu.assign(frame + header, frame + length - trailer);
  return Received::Frame;
}

bool ModbusLink::resynchronise(Answer& failed) {
  const Pdu read{MODBUS_FC_READ_HOLDING_REGISTERS, SYNC_REGISTER >> 8, SYNC_REGISTER & 0xFF, 0, 1};
  std::string error;
  if (!sendRtu(read, error)) {
    failed = lose(error);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    Pdu pdu;
    switch (receiveRtu(deadline, pdu, error)) {
      case Received::Frame:
        if (pdu.size() == 4 && pdu[0] == read[0] && pdu[1] == 2) {
          outOfStep_ = false;
          return true;
        }
        break;  // owed for an earlier request: dropped
      case Received::Broken:
        break;
      case Received::Lost:
        failed = lose(error);
        return false;
      case Received::TimedOut:
      case Received::Interrupted:
        failed = Failed("bringing the line back in step: " + error);
        return false;
    }
  }
}

}  // namespace devhost
