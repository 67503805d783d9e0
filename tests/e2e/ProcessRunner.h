// Child processes for the end-to-end tests: a program run to its end with its
// output captured, and a socat pseudo-terminal pair that stands in for a serial
// line, stopped by its own pid. Each program starts as from a user's shell: every
// signal at its default action and none blocked, in this process's environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct ProcessResult {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Polls `done` every 10 ms for up to `limit` until it holds.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs argv[0] with its output in files under `dir`; kills it after `seconds`.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& dir,
                         int seconds = 60);
// The same with the program's files capped at `bytes` (RLIMIT_FSIZE), as a shell's
// `ulimit -f` caps them: SIGXFSZ, which the kernel sends at the cap, has its
// default action (it ends the process) unless the program sees to it.
ProcessResult RunProcessWithFileLimit(const std::vector<std::string>& argv, const std::string& dir,
                                      long long bytes);
// Runs argv[0] on a new pseudo-terminal, as from a terminal window: `out` is all
// that reached the terminal (standard output and error alike, with the terminal's
// "\r\n" line ends); kills it after `seconds`. Status -1 when no terminal was to be had.
ProcessResult RunOnTerminal(const std::vector<std::string>& argv, int seconds = 60);

// A program left running (none for an empty argv), its output in files under `dir`; stopped with
// SIGTERM by its own pid when it goes. With `fileLimit`, its files are capped as in
// RunProcessWithFileLimit.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& dir,
                    const std::string& name, long long fileLimit = 0);
  // The same with its standard output on the descriptor `standardOutput` (a pipe's
  // writing end, say); out() has nothing then.
  BackgroundProcess(const std::vector<std::string>& argv, int standardOutput,
                    const std::string& dir, const std::string& name);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool started() const { return pid_ != -1; }
  pid_t pid() const { return pid_; }
  // Sends `signal` by pid, and waits for nothing.
  void signal(int signal) const;
  // Waits up to `seconds` for it to end on its own: its exit status, or -1 when it is
  // still running (then it is left to the destructor) or did not exit normally.
  int waitExit(int seconds);
  // Sends `signal` by pid; then waits up to `seconds` for the end (SIGKILL after
  // that) and gives its exit status, -1 when it did not exit normally.
  int stop(int signal, int seconds = 60);
  // What it has written so far.
  std::string out() const;
  std::string err() const;
  // Polls `source` every 10 ms for up to 5 s until `done` holds for it.
  template <typename Done>
  bool waitFor(Done done, bool fromErr) const {
    return WaitUntil([&] { return done(fromErr ? err() : out()); });
  }

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
};

class PtyPair {
 public:
  // Starts socat; empty ends when socat is missing or gives no pair in time. With
  // `links`, the ends are also reached under those two paths (symbolic links that
  // socat makes and removes), so that a new pair can take the same names.
  explicit PtyPair(const std::string& dir, const std::vector<std::string>& links = {});
  ~PtyPair() = default;
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ready() const { return !first_.empty() && !second_.empty(); }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }
  // Takes the pair away, as when the line's other end goes.
  void close() { socat_.stop(SIGTERM); }

 private:
  BackgroundProcess socat_;
  std::string first_;
  std::string second_;
};

// True when a program of that name is on the PATH.
bool OnPath(const std::string& program);

}  // namespace e2e
