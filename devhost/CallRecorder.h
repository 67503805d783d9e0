// Writes what the plug-in hands the host to files: every host call as one JSON line
// (the events file) and every record the history store receives (the history file).
#pragma once

#include <fstream>
#include <string>

#include "devhost/CallLog.h"

namespace devhost {

class CallRecorder {
 public:
  // Empty paths write nothing. Throws std::runtime_error when a file cannot be
  // opened. The events file is started afresh, the history file appended to.
  CallRecorder(const std::string& eventsPath, const std::string& historyPath);
  void record(const HostCall& call);
  // The last record handed to SendSP; empty before the first.
  const std::string& lastRecord() const { return lastRecord_; }
  int recordsPublished() const { return published_; }

 private:
  std::ofstream events_;
  std::ofstream history_;
  std::string lastRecord_;
  int published_ = 0;
};

// {"call":"CheckThreshold","id":"...","name":"...","value":1.5,"kind":1}
std::string EventLine(const HostCall& call);

}  // namespace devhost
