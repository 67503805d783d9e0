// A loopback Modbus TCP proxy for the tests: listens on a free port, forwards every
// connection to a server on the same host and hands each of the server's answers
// (one whole frame, header included) to the test's shaper, which can hold it back,
// drop it, glue it to the next answer, split it over several segments or rewrite it.
// One client at a time; when either side closes, the other is closed too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace testproxy {

using Frame = std::vector<std::uint8_t>;

struct Treatment {
  std::chrono::milliseconds delay{0};  // held this long; the answers behind it wait too
  bool drop = false;
  bool withNext = false;  // held until the next answer and sent in one segment with it
  int pieces = 1;         // sent in this many segments, 20 ms apart
  std::function<void(Frame&)> rewrite;
};

// Answers are counted from 0 over the proxy's life, across connections.
using Shaper = std::function<Treatment(int answer)>;

class FaultProxy {
 public:
  // Throws std::runtime_error when it cannot listen.
  explicit FaultProxy(int upstreamPort, Shaper shaper = {});
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  void serve();
  void relay(int client, int upstream);
  // Takes the whole frames out of `bytes` and sends them on as the shaper says;
  // false when the client is gone.
  bool forwardAnswers(Frame& bytes, Frame& held, int client);

  int upstreamPort_;
  Shaper shaper_;
  int listener_ = -1;
  int port_ = 0;
  int answers_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Rewrites one byte of the frame's header: 0-1 transaction id, 2-3 protocol id,
// 4-5 length, 6 unit id.
std::function<void(Frame&)> SetHeaderByte(int index, std::uint8_t value);

}  // namespace testproxy
