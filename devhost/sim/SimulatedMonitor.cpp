#include "devhost/sim/SimulatedMonitor.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <utility>

#include "devhost/link/MbapFrame.h"
#include "devhost/link/ModbusContext.h"

namespace devhost {
namespace {

int Word(const std::uint8_t* bytes) {
  return (bytes[0] << 8) | bytes[1];
}

void PutWord(std::uint8_t* bytes, int word) {
  bytes[0] = static_cast<std::uint8_t>((word >> 8) & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(word & 0xFF);
}

bool AppliesTo(const Fault& fault, int function) {
  switch (fault.kind) {
    case FaultKind::WrongCount:
      return function == MODBUS_FC_READ_HOLDING_REGISTERS;
    case FaultKind::WrongEcho:
      return function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
             function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    default:
      return true;
  }
}

// The first register and the words of a write the device accepts: inside the
// register map, and for function 16 a count of 1 to 123 that the byte count and the
// frame bear out. Empty for anything else (the library answers it with an exception).
std::optional<std::pair<int, std::vector<std::uint16_t>>> WrittenWords(const std::uint8_t* query,
                                                                       int length, int header) {
  const int function = query[header];
  const int address = Word(query + header + 1);
  std::vector<std::uint16_t> words;
  if (function == MODBUS_FC_WRITE_SINGLE_REGISTER) {
    words.push_back(static_cast<std::uint16_t>(Word(query + header + 3)));
  } else if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
    const int count = Word(query + header + 3);
    if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || query[header + 5] != 2 * count ||
        header + 6 + 2 * count > length) {
      return std::nullopt;
    }
    for (int i = 0; i < count; ++i) {
      words.push_back(static_cast<std::uint16_t>(Word(query + header + 6 + 2 * i)));
    }
  } else {
    return std::nullopt;
  }
  if (address + static_cast<int>(words.size()) > BatteryModel::REGISTERS) return std::nullopt;
  return std::make_pair(address, std::move(words));
}

// The port a listening socket was bound to, IPv4 or IPv6.
int BoundPort(int listener) {
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  char service[NI_MAXSERV] = {};
  if (getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0 ||
      getnameinfo(reinterpret_cast<sockaddr*>(&bound), size, nullptr, 0, service, sizeof service,
                  NI_NUMERICSERV) != 0) {
    close(listener);
    throw std::runtime_error("cannot tell the port listened on");
  }
  return std::stoi(service);
}

// 3.5 characters of 11 bits (start, 8 data, parity or a second stop bit, stop) at
// `baud`: 4.01 ms at 9600. Above 19,200 baud a fixed 1.75 ms, the gap Modbus over
// serial lines recommends there.
std::chrono::microseconds FrameGap(int baud) {
  if (baud > 19200) return std::chrono::microseconds(1750);
  return std::chrono::microseconds((3500000LL * 11 + baud - 1) / baud);
}

}  // namespace

std::unique_ptr<SimulatedMonitor> SimulatedMonitor::StartTcp(BatteryModel model,
                                                             const std::string& host, int port) {
  modbus_t* context = NewTcpContext(host, port, true);
  std::unique_ptr<SimulatedMonitor> monitor(new SimulatedMonitor(context, std::move(model)));
  const int listener = modbus_tcp_pi_listen(context, 1);
  if (listener == -1) {
    throw std::runtime_error("cannot listen on " + HostPort(host, port) + ": " +
                             modbus_strerror(errno));
  }
  monitor->port_ = BoundPort(listener);
  monitor->thread_ = std::thread([m = monitor.get(), listener] { m->serveTcp(listener); });
  return monitor;
}

std::unique_ptr<SimulatedMonitor> SimulatedMonitor::StartRtu(BatteryModel model,
                                                             const RtuSettings& line) {
  modbus_t* context = NewRtuContext(line);
  std::unique_ptr<SimulatedMonitor> monitor(new SimulatedMonitor(context, std::move(model)));
  if (modbus_set_slave(context, line.slave) == -1 || modbus_connect(context) == -1) {
    throw std::runtime_error("cannot open " + line.device + ": " +
                             ConnectFailure(errno, std::chrono::milliseconds(0)));
  }
  monitor->frameGap_ = FrameGap(line.baud);
  monitor->thread_ = std::thread([m = monitor.get()] { m->serveRtu(); });
  return monitor;
}

SimulatedMonitor::SimulatedMonitor(modbus_t* context, BatteryModel model)
    : context_(context),
      mapping_(modbus_mapping_new(0, 0, BatteryModel::REGISTERS, 0)),
      model_(std::move(model)) {
  // libmodbus waits this long before some exception answers (to let the line settle);
  // a short wait keeps those answers inside a master's time-out.
  modbus_set_response_timeout(context_, 0, 20000);
}

SimulatedMonitor::~SimulatedMonitor() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  modbus_mapping_free(mapping_);
  modbus_close(context_);
  modbus_free(context_);
}

void SimulatedMonitor::setFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
  seen_ = 0;
}

std::vector<std::uint16_t> SimulatedMonitor::registers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return model_.registers();
}

int SimulatedMonitor::requestsServed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return served_;
}

SimulatedMonitor::LineState SimulatedMonitor::wait(int fd) const {
  pollfd entry{fd, POLLIN, 0};
  if (stop_ || poll(&entry, 1, 100) <= 0) return LineState::Quiet;
  // A line that hung up stays "ready" for good: leave it, or the loop spins.
  if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return LineState::Gone;
  return (entry.revents & POLLIN) != 0 ? LineState::Readable : LineState::Quiet;
}

void SimulatedMonitor::serveTcp(int listener) {
  std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  while (!stop_) {
    if (wait(listener) != LineState::Readable) continue;
    int socket = listener;
    if (modbus_tcp_pi_accept(context_, &socket) == -1) continue;
    const int client = modbus_get_socket(context_);
    while (!stop_) {
      const LineState state = wait(client);
      if (state == LineState::Gone) break;  // the client went away
      if (state == LineState::Quiet) continue;
      const int length = modbus_receive(context_, query);
      if (length == -1) break;  // the client went away
      if (length > 0) handle(query, length);
    }
    close(client);
    modbus_set_socket(context_, -1);
  }
  close(listener);
}

void SimulatedMonitor::serveRtu() {
  std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
  const int line = modbus_get_socket(context_);
  std::vector<std::uint8_t> frame;
  while (!stop_) {
    const LineState state = wait(line);
    if (state == LineState::Quiet) continue;
    frame.clear();
    if (state == LineState::Gone || !readFrame(line, frame)) {
      lineGone_ = true;
      return;
    }
    const int length = takeRequest(frame, query);
    if (length > 0) handle(query, length);
  }
}

bool SimulatedMonitor::readFrame(int line, std::vector<std::uint8_t>& frame) const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(frameGap_);
  const auto nanoseconds = std::chrono::nanoseconds(frameGap_ - seconds);
  const timespec silence{static_cast<time_t>(seconds.count()),
                         static_cast<long>(nanoseconds.count())};
  for (;;) {
    std::uint8_t bytes[MODBUS_RTU_MAX_ADU_LENGTH + 1];
    const ssize_t got = read(line, bytes, sizeof bytes);
    if (got == 0 || (got == -1 && errno != EAGAIN && errno != EINTR)) return false;
    const auto room = static_cast<ssize_t>(sizeof bytes - frame.size());
    if (got > 0) frame.insert(frame.end(), bytes, bytes + std::min(got, room));
    pollfd entry{line, POLLIN, 0};
    const int ready = ppoll(&entry, 1, &silence, nullptr);
    if (ready == 0 || stop_) return true;
    if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  }
}

// libmodbus reads a request from the context's descriptor as far as its function code
// implies, and would wait for bytes that belong to the next frame. Handed the frame
// alone, through a pipe whose writing end is closed, it checks it with its own
// parser (length, checksum, slave id) and stops at the frame's end.
int SimulatedMonitor::takeRequest(const std::vector<std::uint8_t>& frame, std::uint8_t* query) {
  const auto parse = [this, query](const std::vector<std::uint8_t>& bytes) {
    int ends[2];
    if (bytes.size() > MODBUS_RTU_MAX_ADU_LENGTH || pipe2(ends, O_CLOEXEC) == -1) return -1;
    const bool written =
        write(ends[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(ends[1]);
    const int line = modbus_get_socket(context_);
    modbus_set_socket(context_, ends[0]);
    int length = written ? modbus_receive(context_, query) : -1;
    modbus_set_socket(context_, line);
    std::uint8_t unread = 0;
    if (length > 0 && read(ends[0], &unread, 1) != 0) length = -1;  // more than one request
    close(ends[0]);
    return length;
  };
  const int length = parse(frame);
  // After a frame for another slave libmodbus takes the next one for that slave's
  // answer and drops it. Here the next frame is judged on its own: an empty read
  // clears that expectation.
  if (length == 0) parse({});
  return length;
}

Fault SimulatedMonitor::takeFault() {
  const int index = seen_++;
  ++served_;
  const bool active = index >= fault_.afterRequests &&
                      (fault_.times < 0 || index < fault_.afterRequests + fault_.times);
  return active ? fault_ : Fault{};
}

void SimulatedMonitor::handle(const std::uint8_t* query, int length) {
  const int header = modbus_get_header_length(context_);
  const int function = query[header];
  Fault fault;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fault = takeFault();
    if (function == MODBUS_FC_READ_HOLDING_REGISTERS && Word(query + header + 1) == 0) {
      model_.advance();
    }
    std::copy(model_.registers().begin(), model_.registers().end(), mapping_->tab_registers);
  }
  if (!AppliesTo(fault, function)) fault = Fault{};
  reply(query, length, fault);
}

void SimulatedMonitor::reply(const std::uint8_t* query, int length, const Fault& fault) {
  const int header = modbus_get_header_length(context_);
  std::vector<std::uint8_t> altered(query, query + length);
  switch (fault.kind) {
    case FaultKind::NoAnswer:
      return;
    case FaultKind::LateAnswer:
      std::this_thread::sleep_for(fault.delay);
      break;
    case FaultKind::Exception:
      modbus_reply_exception(context_, query, static_cast<unsigned>(fault.exceptionCode));
      return;
    case FaultKind::WrongCount: {
      const int count = Word(query + header + 3);
      PutWord(altered.data() + header + 3, count > 1 ? count - 1 : count + 1);
      modbus_reply(context_, altered.data(), length, mapping_);
      return;
    }
    case FaultKind::WrongEcho:
      answerWrongEcho(query, length);
      return;
    case FaultKind::None:
      break;
  }
  if (modbus_reply(context_, query, length, mapping_) != -1) storeWrite(query, length);
}

// A single write that took another value: the device stores and echoes value + 1.
// A multiple write whose echo claims one register more than was written.
void SimulatedMonitor::answerWrongEcho(const std::uint8_t* query, int length) {
  const int header = modbus_get_header_length(context_);
  if (query[header] == MODBUS_FC_WRITE_SINGLE_REGISTER) {
    std::vector<std::uint8_t> altered(query, query + length);
    PutWord(altered.data() + header + 3, (Word(query + header + 3) + 1) & 0xFFFF);
    if (modbus_reply(context_, altered.data(), length, mapping_) != -1) {
      storeWrite(altered.data(), length);
    }
    return;
  }
  if (!WrittenWords(query, length, header)) {
    modbus_reply(context_, query, length, mapping_);  // the library's exception answer
    return;
  }
  storeWrite(query, length);
  std::uint8_t echo[6];
  echo[0] = query[header - 1];  // the slave or unit id
  echo[1] = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
  PutWord(echo + 2, Word(query + header + 1));
  PutWord(echo + 4, (Word(query + header + 3) + 1) & 0xFFFF);
  if (header == 1) {
    modbus_send_raw_request(context_, echo, sizeof echo);  // RTU: libmodbus adds the CRC
    return;
  }
  // Over TCP the echo carries the query's transaction id; a raw request would carry 0.
  const auto frame = FramePdu(ReadMbapHeader(query), Pdu(echo + 1, echo + sizeof echo));
  send(modbus_get_socket(context_), frame.data(), frame.size(), MSG_NOSIGNAL);
}

void SimulatedMonitor::storeWrite(const std::uint8_t* query, int length) {
  const auto written = WrittenWords(query, length, modbus_get_header_length(context_));
  if (!written) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < written->second.size(); ++i) {
    model_.set(written->first + static_cast<int>(i), written->second[i]);
  }
}

}  // namespace devhost
