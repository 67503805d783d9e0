// The host's threshold rule record, collected by the host's own checks during a
// round and handed back to it in one batch. The plug-in never builds or reads one.
#pragma once

#include <cstdint>
#include <string>

struct rule_value {
  std::int32_t ruleId;
  std::string signalId;
  std::string signalName;
  double value;
  std::string alarmId;
  std::string message;
  std::int32_t level;
};
