// Child processes for the end-to-end tests: a program run to its end with its
// output captured, and a socat pseudo-terminal pair that stands in for a serial
// line, stopped by its own pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

struct ProcessResult {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] with its output in files under `dir`; kills it after `seconds`.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& dir,
                         int seconds = 60);

class PtyPair {
 public:
  // Starts socat; empty ends when socat is missing or gives no pair in time.
  explicit PtyPair(const std::string& dir);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ready() const { return !first_.empty() && !second_.empty(); }
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }

 private:
  pid_t pid_ = -1;
  std::string first_;
  std::string second_;
};

// True when a program of that name is on the PATH.
bool OnPath(const std::string& program);

}  // namespace e2e
