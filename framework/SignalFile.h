// The mode-1 signal file: which points a device watches, found under ./ini/ by the
// device's data identifier or type and read as YAML or INI.
#pragma once

#include <map>
#include <string>
#include <utility>

// Point key -> (signal id, signal name), from the "AI" section.
using AiSignalMap = std::map<std::string, std::pair<std::string, std::string>>;
// Point key -> signal id, from the "ALARM" section.
using AlarmSignalIdMap = std::map<std::string, std::string>;

// The first candidate file that exists, or "" when none does. Only the decimal data
// identifier and the device type (never settings text) make up the path.
std::string FindSignalFile(unsigned dataId, const std::string& deviceType);

// Finds and reads the signal file into the maps, which keep what earlier calls
// stored. Library errors (unreadable file, bad syntax, missing INI section, a
// non-scalar entry) propagate; entries stored before the error stay.
void LoadSignalFile(unsigned dataId, const std::string& deviceType, AiSignalMap& aiSignals,
                    AlarmSignalIdMap& alarmSignalIds);
