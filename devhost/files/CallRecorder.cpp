#include "devhost/files/CallRecorder.h"

#include "devhost/files/HistoryTail.h"
#include "devhost/files/JsonLine.h"

namespace devhost {

CallRecorder::CallRecorder(const std::string& eventsPath, const std::string& historyPath) {
  // The history first: a file refused leaves the events file as it was.
  if (!historyPath.empty()) {
    if (!history_.open(historyPath, false)) return;
    if (history_.regularFile() != -1) notice_ = CutTornRecord(history_.regularFile(), historyPath);
  }
  if (!eventsPath.empty()) events_.open(eventsPath, true);
}

void CallRecorder::record(const HostCall& call) {
  // The record goes first, so the events file never names a record the history
  // file lacks.
  if (call.op == "SaveDeviceHistory") write(history_, call.bytes);
  write(events_, EventLine(call) + '\n');
  if (call.op == "SendSP") {
    lastRecord_ = call.bytes;
    ++published_;
  }
}

void CallRecorder::finish() {
  for (AppendFile* file : {&history_, &events_}) {
    if (!file->close() && failure_.empty()) failure_ = file->error();
  }
}

void CallRecorder::write(AppendFile& file, std::string_view piece) {
  if (!failure_.empty() || !file.isOpen()) return;
  if (!file.append(piece)) failure_ = file.error();
}

std::string EventLine(const HostCall& call) {
  Json::Value line(Json::objectValue);
  line["call"] = call.op;
  for (const std::string& name : call.args.getMemberNames()) line[name] = call.args[name];
  return JsonLine(line);
}

}  // namespace devhost
