// The battery-monitor device: a master unit, six battery groups and six cell buses
// of up to 254 cells, read in one poll round of 63 register blocks.
#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

#include "driver/cellrack_Data_t.h"
#include "framework/UniDataDevice.h"
#include "host/SPModbus.h"

// requestState_: poll block k is outstanding in state POLL_STATE_FIRST + k.
inline constexpr int POLL_STATE_FIRST = 11;
inline constexpr int POLL_STATE_LAST = POLL_STATE_FIRST + POLL_BLOCK_COUNT - 1;  // 73

// Control codes of DeviceIoControl.
inline constexpr int CTRL_WRITE_REGISTER = 206;
inline constexpr int CTRL_WRITE_REGISTERS = 210;
inline constexpr int CTRL_SIGNAL_310 = 310;
inline constexpr int CTRL_SIGNAL_320 = 320;
inline constexpr int CTRL_GET_JSON = 801;
inline constexpr int CTRL_GET_JSON_REF = 803;

// writeResult_: outcome of the last register write.
inline constexpr std::int32_t WRITE_PENDING = -1;
inline constexpr std::int32_t WRITE_CONFIRMED = 1;
inline constexpr std::int32_t WRITE_FAILED = 3;

// Data older than this (whole seconds) count as stale in a value query.
inline constexpr long DATA_STALE_SECONDS = 61;

using CellrackBase = UniDataDevice<cellrack_Data_t, SPModbus, DATA_TYPE_CODE>;
extern template class UniDataDevice<cellrack_Data_t, SPModbus, DATA_TYPE_CODE>;

class cellrack : public CellrackBase {
 public:
  cellrack();
  ~cellrack() override;

  double Get_Value(unsigned number, const std::string& name) const override;
  int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                      int& outRet) override;
  bool InitSetting(const Json::Value& settings) override;
  int RefreshStatus() override;
  int process_payload(SPModbus::tab_type table, unsigned count) override;
  void RunCheckThreshold() override;
  void GenJsonData() override;

  std::int32_t writeResult_;  // WRITE_PENDING, WRITE_CONFIRMED or WRITE_FAILED
  std::int32_t writeExpect_;  // value (206) or register count (210) the answer must carry
};
