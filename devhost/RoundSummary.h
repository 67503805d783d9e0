// The short human summary at the end of a run, read from the last round record.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace devhost {

struct RunTotals {
  int roundsAsked = 0;
  int roundsCompleted = 0;
  double secondsPerRound = 0.0;  // mean over the completed rounds
};

// Rounds, time per round, the update time of the point object written, each
// group's SOC and bus voltage, and per cell bus the lowest and highest cell voltage
// and temperature over the cells its battery count names. `record` is the raw
// round record; anything shorter than one says so. `pointsUpdated` is the
// "更新时间" of the point object written to --points, empty when it has none;
// nullopt when none was written.
void PrintSummary(std::ostream& out, const RunTotals& totals, const std::string& record,
                  const std::optional<std::string>& pointsUpdated = std::nullopt);

}  // namespace devhost
