/*
 * Finds a device's signal file and fills the caller's AI and ALARM maps from it. FindSignalFile
 * picks the first candidate path that exists, and LoadSignalFile reads it as YAML or INI by its
 * extension, but only if it is a regular file. Entries go by key into maps that already hold the
 * caller's entries, so a repeated key is replaced and the other entries stay. A read or parse
 * error throws, and the entries read before it are kept.
 */
#include "framework/SignalFile.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <yaml-cpp/yaml.h>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "framework/DiagnosticLine.h"
#include "framework/YamlNestingCheck.h"

namespace {

constexpr const char* YAML_EXTENSION = ".yaml";
constexpr const char* INI_EXTENSION = ".ini";

bool EndsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first: for a shorter text the subtraction would wrap around to a huge
  // position.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "1001,Cell voltage, group 1" -> ("1001", "Cell voltage, group 1"); without a
// comma the whole text is both.
std::pair<std::string, std::string> SplitSignalValue(const std::string& value) {
  const std::size_t comma = value.find(',');
  if (comma == std::string::npos) return {value, value};
  return {value.substr(0, comma), value.substr(comma + 1)};
}

// The file is read here rather than by YAML::LoadFile so that the nesting check and
// the load parse the same bytes.
YAML::Node LoadYamlFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw YAML::BadFile(path);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // bad() catches a read error partway through the file, which the opening test cannot see.
  if (in.bad()) throw YAML::BadFile(path);
  CheckYamlNesting(bytes);
  return YAML::Load(bytes);
}

void ReadYamlSignalFile(const std::string& path, AiSignalMap& aiSignals,
                        AlarmSignalIdMap& alarmSignalIds) {
  const YAML::Node document = LoadYamlFile(path);
  // A missing AI or ALARM section is skipped here, where the INI reader throws.
  if (const YAML::Node ai = document["AI"]) {
    for (const auto& entry : ai) {
      // Key first: a conversion error names the key when both are not scalars.
      std::string key = entry.first.as<std::string>();
      aiSignals[std::move(key)] = SplitSignalValue(entry.second.as<std::string>());
    }
  }
  if (const YAML::Node alarm = document["ALARM"]) {
    for (const auto& entry : alarm) {
      std::string key = entry.first.as<std::string>();
      // An alarm keeps only the id before the first comma.
      alarmSignalIds[std::move(key)] = SplitSignalValue(entry.second.as<std::string>()).first;
    }
  }
}

void ReadIniSignalFile(const std::string& path, AiSignalMap& aiSignals,
                       AlarmSignalIdMap& alarmSignalIds) {
  boost::property_tree::ptree tree;
  boost::property_tree::read_ini(path, tree);
  // get_child throws when a section is missing, so an INI file needs both; AI entries read before
  // a missing ALARM section stay.
  for (const auto& entry : tree.get_child("AI")) {
    aiSignals[entry.first] = SplitSignalValue(entry.second.data());
  }
  for (const auto& entry : tree.get_child("ALARM")) {
    const std::string signalId = SplitSignalValue(entry.second.data()).first;
    alarmSignalIds[entry.first] = signalId;
    PrintLine("alarmSignalIdMap_ ", entry.first, " : ", signalId);
  }
}

// Existence alone chooses the candidate, but only a regular file is read: a FIFO
// would block the host thread in open() and a device such as /dev/zero never ends.
void RequireRegularFile(const std::string& path) {
  if (!std::filesystem::is_regular_file(path)) {
    throw std::runtime_error("signal file is not a regular file: " + path);
  }
}

}  // namespace

std::string FindSignalFile(unsigned dataId, const std::string& deviceType) {
  const std::string id = boost::lexical_cast<std::string>(dataId);
  // The first match wins: directory first, then the data id before the device type, then .yaml
  // before .ini. Id 7 of type cellrack tries ./ini/7.yaml first and ./ini/norvik/cellrack.ini
  // last.
  for (const char* directory : {"./ini/", "./ini/norvik/"}) {
    for (const std::string& name : {id, deviceType}) {
      for (const char* extension : {YAML_EXTENSION, INI_EXTENSION}) {
        std::string path = directory + name + extension;
        // Only existence is tested: a directory with that name still ends the search and is then
        // refused by RequireRegularFile.
        if (access(path.c_str(), F_OK) == 0) return path;
      }
    }
  }
  return {};
}

void LoadSignalFile(unsigned dataId, const std::string& deviceType, AiSignalMap& aiSignals,
                    AlarmSignalIdMap& alarmSignalIds) {
  const std::string path = FindSignalFile(dataId, deviceType);
  if (path.empty()) {
    PrintLine("data_id:", dataId, " model:", deviceType, " b ini not found");
  }
  PrintLine("parse ini/yaml filename:", path);
  // Without a file the maps stay as given and the load returns normally; both lines above are
  // printed, the second with an empty name.
  if (path.empty()) return;

  RequireRegularFile(path);
  // Every path FindSignalFile returns ends in one of the two extensions, so one of the readers
  // always runs.
  if (EndsWith(path, YAML_EXTENSION)) {
    ReadYamlSignalFile(path, aiSignals, alarmSignalIds);
  } else if (EndsWith(path, INI_EXTENSION)) {
    ReadIniSignalFile(path, aiSignals, alarmSignalIds);
  }

  PrintLine("AI ", dataId);
  // The listing shows the whole map, including entries that were there before this load.
  for (const auto& [key, signal] : aiSignals) {
    PrintLine("first:", key, " second:", signal.first, " name:", signal.second);
  }
}
