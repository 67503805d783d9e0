/*
 * Prints the end-of-run summary: the round count and mean time per round, and what became of
 * --points. When the last record has exactly RECORD_SIZE bytes, it then prints each group's SOC
 * and bus voltage, and each bus's spread of cell voltage and temperature. RecordView reads 16-bit
 * registers out of the raw record bytes, and Range gathers the lowest and highest value over a
 * bus's cells. PrintSummary sets the stream's number format before each part.
 */
#include "devhost/run/RoundSummary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>

#include "devhost/sim/BatteryModel.h"
#include "driver/cellrack_Data_t.h"

namespace devhost {
namespace {

class RecordView {
 public:
  explicit RecordView(const std::string& bytes) : bytes_(bytes) {}
  // Register r sits at byte 4 + 2r, in the processor's order.
  std::uint16_t reg(int r) const {
    std::uint16_t word;
    // memcpy reads the two bytes whatever their alignment in the string; for example, register 3
    // is bytes 10 and 11. Nothing checks the offset, so a view is built only over a record of
    // RECORD_SIZE bytes.
    std::memcpy(&word, bytes_.data() + 4 + 2 * r, sizeof word);
    return word;
  }

 private:
  // Held by reference, so the string must outlive the view.
  const std::string& bytes_;
};

struct Range {
  // Starting low at the largest double and high at the lowest makes the first add set both.
  double low = std::numeric_limits<double>::max();
  double high = std::numeric_limits<double>::lowest();
  void add(double value) {
    low = std::min(low, value);
    high = std::max(high, value);
  }
};

void PrintGroups(std::ostream& out, const RecordView& record) {
  for (int n = 1; n <= GROUPS; ++n) {
    // Bus voltage comes in tenths of a volt: 536 prints as 53.60 under the precision of 2 that the
    // caller sets.
    out << "  group " << n << ": SOC " << record.reg(GroupRegister(n, 10)) << " %, bus voltage "
        << record.reg(GroupRegister(n, 7)) / 10.0 << " V\n";
  }
}

void PrintBuses(std::ostream& out, const RecordView& record) {
  for (int g = 1; g <= BUSES; ++g) {
    const int count = record.reg(BusRegister(g));
    // A count above CELLS is cut to CELLS, so the loop reads no more cells than that.
    const int cells = std::min(count, CELLS);
    out << "  bus " << g << ": ";
    if (cells == 0) {
      out << "no cells\n";
      continue;
    }
    Range volts;
    Range celsius;
    for (int c = 1; c <= cells; ++c) {
      // Cell voltage comes in millivolts: 3312 prints as 3.312 V. Temperature is in hundredths of
      // a degree read as signed: 65036 becomes -500, which prints as -5.000 °C.
      volts.add(record.reg(CellRegister(g, c, 2)) / 1000.0);
      // Temperatures below zero come as two's complement.
      celsius.add(static_cast<std::int16_t>(record.reg(CellRegister(g, c, 1))) / 100.0);
    }
    out << cells << " cells";
    if (count > CELLS) out << " (battery count " << count << ", capped at " << CELLS << ")";
    out << ", voltage " << volts.low << " to " << volts.high << " V, temperature " << celsius.low
        << " to " << celsius.high << " °C\n";
  }
}

}  // namespace

void PrintSummary(std::ostream& out, const RunTotals& totals, const std::string& record,
                  const std::optional<PointsOutcome>& points) {
  out << std::fixed << std::setprecision(3);
  out << "rounds completed: " << totals.roundsCompleted << " of " << totals.roundsAsked;
  if (totals.roundsCompleted > 0) out << ", " << totals.secondsPerRound << " s per round";
  out << '\n';
  // stopped is tested first. A stopped write also has written false and would otherwise read as
  // the device having no object.
  if (points && points->stopped) {
    out << "point object not written: stopped while the named pipe waited for its reader\n";
  } else if (points && !points->written) {
    out << "point object not written: the device has none (no round completed or restored); "
           "the file was left as it was\n";
  } else if (points) {
    // Rounds completed within one second share one generation: the time tells
    // which round the object holds.
    out << "point object written: "
        << (points->updateTime.empty() ? "no update time" : "updated " + points->updateTime)
        << '\n';
  }
  // Any other size, including an empty string when no record was published, skips the groups and
  // buses.
  if (record.size() != static_cast<std::size_t>(RECORD_SIZE)) {
    out << "no round record published\n";
    return;
  }
  // Two decimals for the groups and three for the cells, with default float notation restored at
  // the end.
  out << std::setprecision(2);
  RecordView view(record);
  PrintGroups(out, view);
  out << std::setprecision(3);
  PrintBuses(out, view);
  out << std::defaultfloat;
}

}  // namespace devhost
