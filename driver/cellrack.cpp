/*
 * Builds the battery-monitor device on the framework template, sets its type name and serial
 * settings, and stamps the record's data id before settings load.
 */
#include "driver/cellrack.h"

template class UniDataDevice<cellrack_Data_t, SPModbus, DATA_TYPE_CODE>;

cellrack::cellrack() : writeResult_(WRITE_PENDING), writeExpect_(-1) {
  deviceType_ = "cellrack";
  baudRate_ = 9600;
  modbusOption_ = 1;
}

cellrack::~cellrack() = default;

bool cellrack::InitSetting(const Json::Value& settings) {
  StoreRecordDataId(dataId_);
  return CellrackBase::InitSetting(settings);
}
