#include "devhost/run/StopSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <system_error>

namespace devhost {
namespace {

volatile std::sig_atomic_t received = 0;
int pipeRead = -1;
int pipeWrite = -1;
// The signals caught: SIGHUP only where it was not ignored.
volatile std::sig_atomic_t catchesHangup = 1;

void SetAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes of files go on; the waits of an exchange watch the pipe.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void OnSignal(int signal) {
  const int saved = errno;
  received = signal;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = write(pipeWrite, &byte, 1);
  // The next one takes the default action: the process ends at once.
  SetAction(SIGINT, SIG_DFL);
  SetAction(SIGTERM, SIG_DFL);
  if (catchesHangup != 0) SetAction(SIGHUP, SIG_DFL);
  errno = saved;
}

}  // namespace

void StopSignal::Install() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == -1) {
    throw std::runtime_error(std::string("cannot set up the signal pipe: ") +
                             std::generic_category().message(errno));
  }
  pipeRead = ends[0];
  pipeWrite = ends[1];
  SetAction(SIGINT, OnSignal);
  SetAction(SIGTERM, OnSignal);
  // A hangup (the terminal closed) stops the run like the others, unless the user
  // started devhost to outlive the terminal.
  struct sigaction hangup {};
  sigaction(SIGHUP, nullptr, &hangup);
  catchesHangup = hangup.sa_handler == SIG_IGN ? 0 : 1;
  if (catchesHangup != 0) SetAction(SIGHUP, OnSignal);
}

int StopSignal::Received() {
  return received;
}

int StopSignal::Descriptor() {
  return pipeRead;
}

}  // namespace devhost
