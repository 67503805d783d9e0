#include "devhost/run/Runner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <json/reader.h>

#include "devhost/files/CallRecorder.h"
#include "devhost/files/DistinctFiles.h"
#include "devhost/files/InputFile.h"
#include "devhost/files/OutputFile.h"
#include "devhost/link/DeviceLink.h"
#include "devhost/link/MasterLoop.h"
#include "devhost/link/WaitReadable.h"
#include "devhost/run/ProgressLine.h"
#include "devhost/run/RoundSummary.h"
#include "devhost/run/StopSignal.h"
#include "devhost/standin/AoSettingReader.h"
#include "devhost/standin/LoadedPlugin.h"
#include "driver/cellrack_Data_t.h"
#include "host/SPModbus.h"

namespace devhost {
namespace {

constexpr int POLL_BLOCKS = 63;
constexpr int CODE_WRITE_REGISTER = 206;
constexpr int CODE_WRITE_REGISTERS = 210;
constexpr int CODE_POINTS_TEXT = 801;
constexpr int CODE_POINTS_ADDRESS = 803;
// Any code the device passes on to the host: the device puts the outcome of the
// last register write in the first four bytes of the output.
constexpr int CODE_WRITE_RESULT = 900;
constexpr std::int32_t RESULT_CONFIRMED = 1;
constexpr std::int32_t RESULT_FAILED = 3;
constexpr std::int32_t RESULT_PENDING = -1;

// jsoncpp's message, one line per error and detail, folded into one line.
std::string OneLine(const std::string& text) {
  std::istringstream lines(text);
  std::string folded;
  std::string line;
  while (std::getline(lines, line)) {
    const auto begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) continue;
    if (!folded.empty()) folded += ' ';
    folded += line.substr(begin, line.find_last_not_of(" \t\r") + 1 - begin);
  }
  return folded;
}

// What a value that is no object is, for a message.
const char* KindOf(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::arrayValue:
      return "an array";
    case Json::stringValue:
      return "a string";
    case Json::booleanValue:
      return "a boolean";
    default:
      return "a number";
  }
}

// Where the first NUL byte of `text` is ("line 2, column 5": lines end at '\n',
// columns count bytes); empty without one.
std::string NulByte(const std::string& text) {
  const std::size_t at = text.find('\0');
  if (at == std::string::npos) return {};
  const std::string_view before(text.data(), at);
  const std::size_t lineEnd = before.rfind('\n');
  const std::size_t column = lineEnd == std::string_view::npos ? at + 1 : at - lineEnd;
  const auto line = std::count(before.begin(), before.end(), '\n') + 1;
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

Json::Value ReadSettings(const std::string& path) {
  if (path.empty()) return Json::Value(Json::objectValue);
  const std::string text = ReadInputFile(path);
  Json::CharReaderBuilder builder;
  // Text after the first value would be dropped without a word: a second object
  // pasted after the first, the end of an edit gone wrong.
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value settings;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &settings, &errors);
  } catch (const Json::Exception& e) {
    errors = e.what();  // nesting deeper than the reader's stackLimit
  }
  if (!parsed) throw std::runtime_error(path + " is not JSON: " + OneLine(errors));
  // jsoncpp's reader takes a NUL byte outside a string or a comment for the end of
  // the text, so whatever follows it would be dropped without a word; JSON has no
  // place for one anywhere.
  const std::string nul = NulByte(text);
  if (!nul.empty()) throw std::runtime_error(path + " is not JSON: a NUL byte at " + nul);
  if (!settings.isObject()) {
    throw std::runtime_error(path + ": the settings must be a JSON object, not " +
                             KindOf(settings));
  }
  // The host's reader, on the settings it will be given: an analog-report setting
  // it cannot use refuses the file before anything runs.
  try {
    ReadAoSettings(settings);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  return settings;
}

// The point object in the text control code 801 hands out; nullopt when the text
// is no object (a device that has generated none hands out null).
std::optional<Json::Value> PointObject(std::string_view text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value points;
  if (!reader->parse(text.data(), text.data() + text.size(), &points, nullptr) ||
      !points.isObject()) {
    return std::nullopt;
  }
  return points;
}

std::string Absolute(const std::string& path) {
  return path.empty() ? path : std::filesystem::absolute(path).string();
}

// The options' files, serial device and working directory, taken relative to where
// devhost was started (the link is opened again after --workdir took effect).
Options Resolved(Options options) {
  for (std::string* path :
       {&options.rtu.device, &options.simRegisters, &options.plugin, &options.settings,
        &options.workdir, &options.restore, &options.history, &options.events, &options.points}) {
    *path = Absolute(*path);
  }
  return options;
}

class Session {
 public:
  Session(const Options& options, std::ostream& out, std::ostream& err)
      : options_(Resolved(options)), out_(out), err_(err), tty_(isatty(STDOUT_FILENO) == 1) {
    // Every line reaches a redirected output at once, also when a signal ends the run
    // (for std::cout this flushes the C library's buffer too, with the plug-in's lines).
    out_ << std::unitbuf;
  }
  ~Session() { CallLog::instance().clear(); }
  ExitStatus run();

 private:
  void start();
  // True when the device took the record back.
  bool restore(const std::string& bytes);
  bool write(const RegisterWrite& write);
  // The rounds asked for, until a stop signal or a failed output.
  RunTotals pollRounds();
  bool pollRound(int round);
  // The pause before the next round; false when a stop signal came.
  bool pause() const;
  // Has the device generate its point object from the record as it stands.
  void settlePoints();
  // --points, when asked for; nullopt without it or when it failed (noted).
  std::optional<PointsOutcome> writePoints();
  PointsOutcome fetchPoints();
  void watchCalls();
  // True once an output has failed: a write the recorder noted inside a host call,
  // or standard output. The session stops at the next point it controls, `after`
  // naming what it finished last; the other outputs are still written.
  bool failed(const std::string& after);

  Options options_;
  std::ostream& out_;
  std::ostream& err_;
  bool tty_;
  bool recordingFailed_ = false;       // noted in failures_
  bool standardOutputFailed_ = false;  // noted in failures_
  std::vector<std::string> failures_;  // one line each
  std::unique_ptr<CallRecorder> recorder_;
  DeviceLink link_;
  std::unique_ptr<LoadedPlugin> plugin_;
  std::unique_ptr<SPModbus> device_;  // goes before the plug-in
};

ExitStatus Session::run() {
  CheckDistinctFiles(options_);
  const Json::Value settings = ReadSettings(options_.settings);
  // The plug-in takes back one round record, nothing larger.
  const std::string cached = options_.restore.empty()
                                 ? ""
                                 : ReadRegularFile(options_.restore, RECORD_SIZE, "a round record");
  if (!options_.points.empty()) CheckReplaceable(options_.points);
  start();
  try {
    device_->InitSetting(settings);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the device refused its settings: ") + e.what());
  }
  bool complete = true;
  if (!failed("the settings") && !options_.restore.empty()) {
    complete = restore(cached);
    failed("the restore");
  }
  if (failures_.empty() && options_.write) {
    complete = write(*options_.write) && complete;
    failed("the register write");
  }
  const RunTotals totals = failures_.empty() ? pollRounds() : RunTotals{options_.rounds, 0, 0.0};
  const std::optional<PointsOutcome> points = writePoints();
  failed("writing the point object");
  recorder_->finish();
  failed("closing the files");
  PrintSummary(out_, totals, recorder_->lastRecord(), points);
  // Standard output may be a file on a full disk too, or a pipe whose reader has
  // gone; its lines must not go missing unsaid.
  if (!out_.flush()) failed("the summary");
  for (const std::string& failure : failures_) err_ << "devhost: " << failure << '\n';
  if (!failures_.empty()) return EXIT_ERROR;
  const int signal = StopSignal::Received();
  if (signal != 0) return static_cast<ExitStatus>(128 + signal);
  return complete && totals.roundsCompleted == totals.roundsAsked ? EXIT_OK : EXIT_INCOMPLETE;
}

RunTotals Session::pollRounds() {
  RunTotals totals{options_.rounds, 0, 0.0};
  double seconds = 0.0;
  for (int round = 1; round <= options_.rounds && StopSignal::Received() == 0; ++round) {
    if (round > 1 && !pause()) break;
    const auto begin = std::chrono::steady_clock::now();
    const bool completed = pollRound(round);
    CallLog::instance().forgetCalls();  // the sink has seen them
    if (completed) {
      settlePoints();
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      ++totals.roundsCompleted;
    }
    if (failed("round " + std::to_string(round) + " of " + std::to_string(options_.rounds))) {
      break;
    }
  }
  if (totals.roundsCompleted > 0) totals.secondsPerRound = seconds / totals.roundsCompleted;
  return totals;
}

void Session::start() {
  recorder_ = std::make_unique<CallRecorder>(options_.events, options_.history);
  if (!recorder_->notice().empty()) err_ << "devhost: " << recorder_->notice() << std::endl;
  link_ = OpenLink(options_);
  if (!options_.workdir.empty()) {
    std::error_code error;
    std::filesystem::current_path(options_.workdir, error);
    if (error)
      throw std::runtime_error("cannot enter " + options_.workdir + ": " + error.message());
  }
  plugin_ = std::make_unique<LoadedPlugin>(options_.plugin);
  watchCalls();
  device_ = plugin_->createDevice();
  device_->dataId_ = options_.dataId;
  out_ << "devhost: " << device_->DeviceType() << " device, data id " << options_.dataId
       << ", over " << link_.description << '\n';
}

void Session::watchCalls() {
  CallLog& log = CallLog::instance();
  log.clear();
  log.setSink([this](const HostCall& call) { recorder_->record(call); });
}

bool Session::restore(const std::string& bytes) {
  const bool accepted = device_->LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  out_ << "restore: " << (accepted ? "accepted" : "refused") << " (" << bytes.size() << " bytes)\n";
  if (accepted) settlePoints();
  return accepted;
}

bool Session::write(const RegisterWrite& write) {
  // A stop signal (during the first connect, say) ends the run before any step that
  // goes to the device.
  if (StopSignal::Received() != 0) {
    out_ << "write " << write.values.size() << " register(s) at " << write.address
         << ": not sent (stopped)\n";
    return false;
  }
  std::vector<std::uint16_t> in{static_cast<std::uint16_t>(write.address)};
  in.insert(in.end(), write.values.begin(), write.values.end());
  const int code = write.values.size() == 1 ? CODE_WRITE_REGISTER : CODE_WRITE_REGISTERS;
  int ignored = 0;
  device_->DeviceIoControl(code, in.data(), static_cast<int>(2 * in.size()), nullptr, 0, ignored);
  const ExchangeOutcome outcome = RunExchanges(*device_, *link_.transport);
  // A sentinel shows whether the device put a result there at all.
  std::int32_t result = 0x7F7F7F7F;
  int length = 0;
  device_->DeviceIoControl(CODE_WRITE_RESULT, nullptr, 0, &result, sizeof result, length);
  out_ << "write " << write.values.size() << " register(s) at " << write.address << ": ";
  if (length != static_cast<int>(sizeof result) || result == 0x7F7F7F7F) {
    out_ << "no write result reported\n";
  } else if (result == RESULT_CONFIRMED) {
    out_ << "confirmed\n";
  } else if (result == RESULT_FAILED) {
    out_ << "failed\n";
  } else if (result == RESULT_PENDING && outcome.answered) {
    // The device refused the write or answered it malformed; that reached the
    // plug-in as on_error, which leaves its result pending.
    out_ << "failed (" << outcome.error << ")\n";
  } else if (result == RESULT_PENDING) {
    out_ << "no answer" << (outcome.failed ? " (" + outcome.error + ")" : std::string()) << '\n';
  } else {
    out_ << "result " << result << '\n';
  }
  return result == RESULT_CONFIRMED;
}

bool Session::pollRound(int round) {
  device_->RefreshStatus();
  ProgressLine shown(*link_.transport, out_, round, POLL_BLOCKS);
  const ExchangeOutcome outcome =
      RunExchanges(*device_, tty_ ? static_cast<Transport&>(shown) : *link_.transport);
  if (outcome.failed) {
    out_ << "round " << round << " unfinished after " << outcome.answers << " of " << POLL_BLOCKS
         << " answers: " << outcome.error << '\n';
    return false;
  }
  if (outcome.lastResult != 0) {
    out_ << "round " << round << " unfinished: the device stopped asking after " << outcome.answers
         << " answers\n";
    return false;
  }
  return true;
}

bool Session::failed(const std::string& after) {
  if (!recordingFailed_ && !recorder_->failure().empty()) {
    failures_.push_back(recorder_->failure() + "; stopped after " + after);
    recordingFailed_ = true;
  }
  if (!standardOutputFailed_ && !out_) {
    failures_.emplace_back("cannot write standard output");
    standardOutputFailed_ = true;
  }
  return !failures_.empty();
}

bool Session::pause() const {
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options_.interval));
  WaitReadable(-1, StopSignal::Descriptor(), std::chrono::steady_clock::now() + interval);
  return StopSignal::Received() == 0;
}

// In the modes where round completion does not generate the point object, the
// request that does generates it from the record as it stands: after an unfinished
// round (a lost link, a stop signal) that would be the new round's first blocks with
// the last round's others. Asking for the object's address right after every
// completed round (or accepted restore) has it generated then, so the object that
// --points writes is always one whole round's: generation happens once per round
// stamp, and an unfinished round leaves the stamp as it was.
void Session::settlePoints() {
  if (options_.points.empty()) return;
  const void* address = nullptr;
  int length = 0;
  device_->DeviceIoControl(CODE_POINTS_ADDRESS, nullptr, 0, static_cast<void*>(&address),
                           sizeof address, length);
}

std::optional<PointsOutcome> Session::writePoints() {
  if (options_.points.empty()) return std::nullopt;
  try {
    return fetchPoints();
  } catch (const std::runtime_error& e) {
    failures_.emplace_back(e.what());
    return std::nullopt;
  }
}

PointsOutcome Session::fetchPoints() {
  std::string text(64 * 1024, '\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    int length = 0;
    const int result = device_->DeviceIoControl(CODE_POINTS_TEXT, nullptr, 0, text.data(),
                                                static_cast<int>(text.size()), length);
    if (result == -1 && length > static_cast<int>(text.size())) {
      text.resize(static_cast<std::size_t>(length));  // too small: ask again with room
      continue;
    }
    if (result != 0 || length < 0 || length > static_cast<int>(text.size())) break;
    const std::string_view points(text.data(), static_cast<std::size_t>(length));
    // Nothing to write: the file the user had stays as it was.
    const std::optional<Json::Value> object = PointObject(points);
    if (!object) return {};
    if (!ReplaceFile(options_.points, points)) return {false, {}, true};
    out_ << "points: " << length << " bytes to " << options_.points << '\n';
    const Json::Value& updated = (*object)["更新时间"];
    return {true, updated.isString() ? updated.asString() : std::string()};
  }
  throw std::runtime_error("the device handed out no point object");
}

}  // namespace

ExitStatus Run(const Options& options, std::ostream& out, std::ostream& err) {
  Session session(options, out, err);
  return session.run();
}

}  // namespace devhost
