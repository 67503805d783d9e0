#include "devhost/CallRecorder.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <json/writer.h>

namespace devhost {
namespace {

// Both name one file that is or will be a regular one (a device such as /dev/null
// may take both).
bool SameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code unknown;
  if (fs::exists(a, unknown)) {
    return fs::is_regular_file(a, unknown) && fs::equivalent(a, b, unknown);
  }
  const fs::path first = fs::weakly_canonical(a, unknown);
  if (unknown) return false;
  const fs::path second = fs::weakly_canonical(b, unknown);
  return !unknown && first == second;
}

}  // namespace

CallRecorder::CallRecorder(const std::string& eventsPath, const std::string& historyPath) {
  // The events file is emptied first: it would take the records with it.
  if (!eventsPath.empty() && !historyPath.empty() && SameFile(eventsPath, historyPath)) {
    throw std::runtime_error("--events and --history name the same file: " + eventsPath);
  }
  if (!eventsPath.empty() && !events_.open(eventsPath, true)) return;
  if (!historyPath.empty()) history_.open(historyPath, false);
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
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, line);
}

}  // namespace devhost
