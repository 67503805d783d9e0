#include "points/PointTable.h"

#include <cfloat>
#include <iterator>
#include <memory>
#include <utility>

// The published numbers are single-precision quotients; a platform that evaluates
// float arithmetic in a wider type would publish different numbers.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in float");

namespace {

// Master unit, registers 0 to 61. A field spread over several registers names all
// of them with one key; the last register of the range is what the point shows.
struct MasterField {
  const char* key;
  int registers;
  unsigned divisor;
};

constexpr MasterField MASTER_FIELDS[] = {
    {"主控地址", 9, 1},
    {"硬件版本", 5, 1},
    {"软件版本（主机）", 5, 1},
    {"软件版本（从机）", 5, 1},
    {"4G信号强度和GPS卫星数", 1, 1},
    {"纬度", 5, 1},
    {"经度", 6, 1},
    {"IMSI", 8, 1},
    {"ICCID", 10, 1},
    {"设备状态（例1-6组在bit0~bit5置1，离线置0）bit6是静音", 1, 1},
    {"在线电池总数", 1, 1},
    {"离线电池总数", 1, 1},
    {"告警总数", 1, 1},
    {"故障总数", 1, 1},
    {"系统时间", 1, 1},
    {"环境温度", 1, 100},
    {"1#、2#485地址", 1, 1},
};

constexpr int GROUP_COUNT = 6;
constexpr int GROUP_FIELDS = 30;
constexpr int BUS_COUNT = 6;
constexpr int CELLS_PER_BUS = 254;

// Group fields 7 to 29 are "{n}组设备-" followed by these. Group 1 counts its cells
// as total, online, offline; groups 2 to 6 as count, offline, online.
struct GroupField {
  const char* suffix;
  unsigned divisor;
};

constexpr GroupField GROUP_DASH_FIELDS[] = {
    {"母线电压H", 10},      {"母线电压L", 1},       {"母线电流", 100},      {"SOC", 1},
    {"剩余时间", 10},       {"故障数", 1},          {"告警数", 1},          {"电压告警上限", 1000},
    {"电压告警下限", 1000}, {"电压故障上限", 1000}, {"电压故障下限", 1000}, {"温度告警上限", 100},
    {"温度告警下限", 100},  {"温度故障上限", 100},  {"温度故障下限", 100},  {"标称容量", 1},
    {"核容容量", 1},        {"剩余容量", 1},        {"霍尔传感器", 1},      {"电流模式", 1},
};
constexpr const char* GROUP1_CELL_COUNTS[] = {"总电池节数", "在线电池节数", "离线电池节数"};
constexpr const char* GROUPN_CELL_COUNTS[] = {"电池节数", "离线电池节数", "在线电池节数"};

constexpr GroupField CELL_FIELDS[] = {
    {"电池内阻", 1000}, {"电池温度", 100}, {"电池电压", 1000}, {"电池SOH", 1}, {"电池故障告警", 1},
};

class RowWriter {
 public:
  explicit RowWriter(PointTable::Rows& rows) : rows_(rows) {}
  void add(std::string key, unsigned divisor) { rows_.at(next_++) = {std::move(key), divisor}; }
  std::size_t count() const { return next_; }

 private:
  PointTable::Rows& rows_;
  std::size_t next_ = 0;
};

void AddMasterRows(RowWriter& out) {
  for (const MasterField& field : MASTER_FIELDS) {
    for (int i = 0; i < field.registers; ++i) out.add(field.key, field.divisor);
  }
}

void AddGroupRows(RowWriter& out, int group) {
  const std::string n = std::to_string(group);
  out.add(n + "组设备S-BUS选择（ bit0：S-BUS1；bit1：S-BUS2；bit2：S-BUS3；bit3：S-BUS4；"
              "bit4：S-BUS5；bit5：S-BUS6；bit15：1组设备开启）",
          1);
  for (int bus = 1; bus <= 6; ++bus) {
    out.add("在S-BUS" + std::to_string(bus) + "中的" + n + "组设备起始地址和结束地址", 1);
  }
  const std::string prefix = n + "组设备-";
  for (const GroupField& field : GROUP_DASH_FIELDS) out.add(prefix + field.suffix, field.divisor);
  for (const char* suffix : group == 1 ? GROUP1_CELL_COUNTS : GROUPN_CELL_COUNTS) {
    out.add(prefix + suffix, 1);
  }
}

void AddBusRows(RowWriter& out, int bus) {
  const std::string prefix = "V-BUS-" + std::to_string(bus) + " ";
  out.add(prefix + "S-BUSx-电池数量", 1);
  out.add(prefix + "S-BUSx-均衡值", 1);
  for (int cell = 1; cell <= CELLS_PER_BUS; ++cell) {
    const std::string cellPrefix = prefix + std::to_string(cell) + "#";
    for (const GroupField& field : CELL_FIELDS) out.add(cellPrefix + field.suffix, field.divisor);
  }
}

std::unique_ptr<PointTable::Rows> BuildRows() {
  auto rows = std::make_unique<PointTable::Rows>();
  RowWriter out(*rows);
  AddMasterRows(out);
  for (int group = 1; group <= GROUP_COUNT; ++group) AddGroupRows(out, group);
  for (int bus = 1; bus <= BUS_COUNT; ++bus) AddBusRows(out, bus);
  return rows;
}

constexpr int MasterRegisters() {
  int count = 0;
  for (const MasterField& field : MASTER_FIELDS) count += field.registers;
  return count;
}

static_assert(MasterRegisters() == 62, "master unit: registers 0 to 61");
static_assert(1 + 6 + std::size(GROUP_DASH_FIELDS) + 3 == GROUP_FIELDS, "fields of a group");
static_assert(MasterRegisters() + GROUP_COUNT * GROUP_FIELDS +
                      BUS_COUNT * (2 + 5 * CELLS_PER_BUS) ==
                  REGISTER_COUNT,
              "one row per register");

}  // namespace

const PointTable::Rows& PointTable::rows() {
  // Deliberately never freed: members of a point object may refer to the key texts
  // for as long as the object lives, including during static destruction.
  static const Rows* const built = BuildRows().release();
  return *built;
}

double PointValue(std::uint16_t raw, unsigned divisor) {
  const float value = static_cast<float>(raw);
  if (divisor == 1) return value;
  return static_cast<double>(value / static_cast<float>(divisor));
}
