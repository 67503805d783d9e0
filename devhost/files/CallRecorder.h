// Writes what the plug-in hands the host to files: every host call as one JSON line
// (the events file) and every record the history store receives (the history file).
#pragma once

#include <string>

#include "devhost/files/OutputFile.h"
#include "devhost/standin/CallLog.h"

namespace devhost {

class CallRecorder {
 public:
  // Empty paths write nothing. The history file is opened first and appended to,
  // after its torn last record is cut off (see HistoryTail.h; notice() says so); the
  // events file is then started afresh; both stay locked until finish(). A stop
  // signal while a named pipe waits for its reader leaves that file and the ones
  // after it unopened. Throws std::runtime_error when a file cannot be opened, is in
  // use by another process, was replaced while it was opened, or the history file is
  // none to append to.
  CallRecorder(const std::string& eventsPath, const std::string& historyPath);
  // The line that says what was cut off the history; empty when nothing was.
  const std::string& notice() const { return notice_; }
  // Runs inside the plug-in's host calls, so it never throws: the first failed
  // write is kept in failure(), the file is left ending with its last whole line
  // or record, and nothing more is written to either file.
  void record(const HostCall& call);
  // Flushes both files to disk and closes them; a failure shows in failure().
  void finish();
  // Empty while every write went through; else "cannot write PATH: REASON".
  const std::string& failure() const { return failure_; }
  // The last record handed to SendSP; empty before the first.
  const std::string& lastRecord() const { return lastRecord_; }
  int recordsPublished() const { return published_; }

 private:
  void write(AppendFile& file, std::string_view piece);

  AppendFile events_;
  AppendFile history_;
  std::string notice_;
  std::string failure_;
  std::string lastRecord_;
  int published_ = 0;
};

// {"call":"CheckThreshold","id":"...","name":"...","value":1.5,"kind":1}
std::string EventLine(const HostCall& call);

}  // namespace devhost
