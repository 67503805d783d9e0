// JSON settings of any text through InitSetting. Byte 0 picks the settings mode that
// "appSetting"/"b_mode" is set to (1, 3, 5, or what the text says) and whether a round
// completes afterwards, which evaluates the loaded thresholds. Settings errors are
// exceptions by design; anything else must hold.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <json/reader.h>

#include "fuzz/FuzzDevice.h"

namespace {

bool Parse(const char* begin, const char* end, Json::Value& settings) {
  static const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 64;  // the fuzzer's own parse, not the plug-in's
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  try {
    return reader->parse(begin, end, &settings, nullptr);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::SetUpProcess();
  fuzz::ByteReader bytes(data, size);
  const std::uint8_t choice = bytes.Next();
  const auto* text = reinterpret_cast<const char*>(bytes.Rest());
  Json::Value settings;
  if (!Parse(text, text + bytes.RestSize(), settings)) return -1;  // not kept in the corpus
  constexpr int MODES[] = {B_MODE_SIGNAL_FILE, B_MODE_ALARM_ID, B_MODE_THRESHOLD};
  if ((choice & 3) != 3 && (settings.isObject() || settings.isNull())) {
    Json::Value& app = settings["appSetting"];
    if (app.isObject() || app.isNull()) app["b_mode"] = MODES[choice & 3];
  }

  auto device = fuzz::NewDevice();
  try {
    device->InitSetting(settings);
  } catch (const std::exception&) {
    return 0;
  }
  if (choice & 0x80) {
    const std::string record(RECORD_SIZE, '\0');
    device->LoadFromCache(record);
  }
  return 0;
}
