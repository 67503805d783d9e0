#include "devhost/CallRecorder.h"

#include <stdexcept>

#include <json/writer.h>

namespace devhost {
namespace {

void Open(std::ofstream& file, const std::string& path, std::ios::openmode mode) {
  if (path.empty()) return;
  file.open(path, mode | std::ios::binary);
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

CallRecorder::CallRecorder(const std::string& eventsPath, const std::string& historyPath) {
  Open(events_, eventsPath, std::ios::out | std::ios::trunc);
  Open(history_, historyPath, std::ios::out | std::ios::app);
}

void CallRecorder::record(const HostCall& call) {
  if (events_.is_open()) events_ << EventLine(call) << '\n' << std::flush;
  if (call.op == "SaveDeviceHistory" && history_.is_open()) {
    history_.write(call.bytes.data(), static_cast<std::streamsize>(call.bytes.size()));
    history_.flush();
  }
  if (call.op == "SendSP") {
    lastRecord_ = call.bytes;
    ++published_;
  }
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
