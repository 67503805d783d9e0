// The short human summary at the end of a run, read from the last round record.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace devhost {

// What became of --points.
struct PointsOutcome {
  bool written = false;    // false: the device had no point object; the file was left as it was
  std::string updateTime;  // "更新时间" of the object written; empty when it has none
  bool stopped = false;  // not written: a stop signal came while a named pipe waited for its reader
};

struct RunTotals {
  int roundsAsked = 0;
  int roundsCompleted = 0;
  double secondsPerRound = 0.0;  // mean over the completed rounds
};

// Rounds, time per round, what became of --points (`points`; nullopt without it),
// each group's SOC and bus voltage, and per cell bus the lowest and highest cell
// voltage and temperature over the cells its battery count names (at most 254; a
// larger count is said to be capped). `record` is the raw round record; anything
// shorter than one says so.
void PrintSummary(std::ostream& out, const RunTotals& totals, const std::string& record,
                  const std::optional<PointsOutcome>& points = std::nullopt);

}  // namespace devhost
