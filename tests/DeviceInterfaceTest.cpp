// The device interface: the host calls every operation by its place in the virtual
// table, so the places are checked on the compiled class, and the default bodies
// that come with the host's declarations are checked on a device that keeps them.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/cellrack.h"
#include "tests/support/HostLog.h"
#include "tests/support/TestDevice.h"

namespace {

// Slot index of a virtual member function from its Itanium C++ ABI pointer-to-member
// encoding, or -1 for a non-virtual one. Generic ABI: ptr = 1 + vtable byte offset.
// ARM ABI: ptr = vtable byte offset, and bit 0 of adj marks a virtual function.
template <typename F>
long VirtualSlot(F member) {
  // The static_assert limits this to the two-word member-pointer layout decoded below; any other
  // layout stops the build instead of giving a wrong slot.
  static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t), "Itanium pointer to member function");
  std::uintptr_t words[2];
  // memcpy copies the member pointer's bytes into plain words, so they can be read without casting
  // the pointer itself.
  std::memcpy(words, &member, sizeof words);
#if defined(__arm__) || defined(__aarch64__)
  // On ARM, bit 0 of the adjustment word marks a virtual function, because the first word may hold
  // any function address; with the bit clear, the first word is an address, not an offset.
  if ((words[1] & 1u) == 0) return -1;
  // The first word holds the vtable byte offset, so dividing by the pointer size gives the slot:
  // offset 24 on a 64-bit build is slot 3.
  return static_cast<long>(words[0] / sizeof(void*));
#else
  // A non-virtual pointer holds the function address, which this ABI keeps even, so an odd first
  // word means virtual.
  if ((words[0] & 1u) == 0) return -1;
  // Remove the added 1, then divide: a first word of 25 on a 64-bit build is offset 24, which is
  // slot 3.
  return static_cast<long>((words[0] - 1) / sizeof(void*));
#endif
}

// Pairs an operation's name, used only for the trace, with the slot decoded from its member
// pointer.
struct Slot {
  const char* operation;
  long slot;
};

// The list follows the host's slot order. The two LoadFromCache overloads each need a cast to one
// signature, since an overloaded name gives no single member pointer.
TEST(DeviceInterface, OperationsSitInTheirVirtualTableSlots) {
  using C = cellrack;
  // Slots 8 and 9 hold the two destructor entries of the virtual destructor.
  const std::vector<Slot> expected = {
      {"Get_Value", VirtualSlot(&C::Get_Value)},
      {"LoadFromCache(text)",
       VirtualSlot(static_cast<bool (C::*)(const std::string&)>(&C::LoadFromCache))},
      {"LoadFromCache(bytes)",
       VirtualSlot(static_cast<bool (C::*)(const unsigned char*, int)>(&C::LoadFromCache))},
      {"DataId", VirtualSlot(&C::DataId)},
      {"DeviceType", VirtualSlot(&C::DeviceType)},
      {"DeviceIoControl", VirtualSlot(&C::DeviceIoControl)},
      {"RoundDone", VirtualSlot(&C::RoundDone)},
      {"UseControllerDb", VirtualSlot(&C::UseControllerDb)},
      {"Reset", VirtualSlot(&C::Reset)},
      {"InitV", VirtualSlot(&C::InitV)},
      {"Init", VirtualSlot(&C::Init)},
      {"InitSetting", VirtualSlot(&C::InitSetting)},
      {"IsSupportDevice", VirtualSlot(&C::IsSupportDevice)},
      {"GetChildVDevice", VirtualSlot(&C::GetChildVDevice)},
      {"GetAllChildVDevices", VirtualSlot(&C::GetAllChildVDevices)},
      {"SendSP", VirtualSlot(&C::SendSP)},
      {"SendDelayData", VirtualSlot(&C::SendDelayData)},
      {"SendDoData", VirtualSlot(&C::SendDoData)},
      {"ReadDi", VirtualSlot(&C::ReadDi)},
      {"ReadAi", VirtualSlot(&C::ReadAi)},
      {"Get_SP_Value", VirtualSlot(&C::Get_SP_Value)},
      {"RefreshStatus", VirtualSlot(&C::RefreshStatus)},
      {"process", VirtualSlot(&C::process)},
      {"IsProcessing", VirtualSlot(&C::IsProcessing)},
      {"IsStalled", VirtualSlot(&C::IsStalled)},
      {"SendData", VirtualSlot(&C::SendData)},
      {"SendParityData", VirtualSlot(&C::SendParityData)},
      {"OpenPort", VirtualSlot(&C::OpenPort)},
      {"ClosePort", VirtualSlot(&C::ClosePort)},
      {"process_payload", VirtualSlot(&C::process_payload)},
      {"on_error", VirtualSlot(&C::on_error)},
      {"RunCheckThreshold", VirtualSlot(&C::RunCheckThreshold)},
      {"GenJsonData", VirtualSlot(&C::GenJsonData)},
  };
  // Guards the index arithmetic below: a missing or extra entry would shift every later
  // expectation.
  ASSERT_EQ(expected.size(), 33u);  // 34 operations with the destructor
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].operation);
    // Entries 0 to 7 must sit in slots 0 to 7, and every later entry two slots further on: Reset
    // (index 8) in slot 10, GenJsonData (index 32) in slot 34.
    const long want = static_cast<long>(i < 8 ? i : i + 2);
    EXPECT_EQ(expected[i].slot, want);
  }
}

// These functions must not be virtual, so their member pointers hold plain addresses and
// VirtualSlot returns -1.
TEST(DeviceInterface, HostServicesAreNotVirtual) {
  EXPECT_EQ(VirtualSlot(&cellrack::SaveDeviceHistory), -1);
  EXPECT_EQ(VirtualSlot(&cellrack::CheckThresholdBool), -1);
  EXPECT_EQ(VirtualSlot(&cellrack::modbus_read_registers), -1);
  EXPECT_EQ(VirtualSlot(&cellrack::CheckSignalThresholdMap), -1);
}

TEST(DeviceInterface, HostCallsBySlotReachTheDevice) {
  // What the host does: fetch the function from the object's virtual table by index.
  auto device = std::make_unique<cellrack>();
  // Distinctive field values, so a call through the wrong slot would be unlikely to return the
  // expected result.
  device->dataId_ = 4711;
  device->useControllerDb_ = true;
  VDeviceInterface* base = device.get();
  // Under this ABI the object's first word points to its virtual table; the test reads it through
  // the base class pointer, as the host does.
  void** vtable = *reinterpret_cast<void***>(base);
  using DataIdFn = unsigned (*)(const VDeviceInterface*);
  using UseDbFn = bool (*)(VDeviceInterface*);
  // Slot 3 is called as a free function taking the object as its first argument; it must return
  // the 4711 set above.
  EXPECT_EQ(reinterpret_cast<DataIdFn>(vtable[3])(base), 4711u);
  // Slot 7 must reach UseControllerDb and return the true set above.
  EXPECT_TRUE(reinterpret_cast<UseDbFn>(vtable[7])(base));
}

// A fixture that records host calls; the tests read the record through log().
class DefaultBodiesTest : public HostLogTest {};

// Without an override, Get_Value throws out_of_range for every query tried, including number 0,
// the largest unsigned number and an empty name.
TEST_F(DefaultBodiesTest, GetValueWithoutOverrideIsNeverReady) {
  PlainDevice device;
  const std::vector<std::pair<unsigned, std::string>> queries = {
      {0, ""}, {1, "1组设备-SOC"}, {std::numeric_limits<unsigned>::max(), "x"}};
  device.dataReady_ = true;  // even after rounds have completed
  for (const auto& [number, name] : queries) {
    SCOPED_TRACE(name);
    try {
      // This call must throw; reaching the next line counts as a failure.
      device.Get_Value(number, name);
      ADD_FAILURE() << "Get_Value returned";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "数据未就绪");
    }
  }
}

// Every length other than the record size is refused, and nothing changes: the registers, the
// ready flag and the host call log stay as they were.
TEST_F(DefaultBodiesTest, LoadFromCacheTextRefusesEveryWrongLength) {
  PlainDevice device;
  // A sentinel value in register 5 shows that no partial copy happened.
  device.record_.registers[5] = 55;
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{15758}, std::size_t{15760},
                             std::size_t{31518}}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(device.LoadFromCache(std::string(length, '\x7f')));
    EXPECT_EQ(device.record_.registers[5], 55);
    EXPECT_FALSE(device.dataReady_);
  }
  EXPECT_TRUE(log().calls().empty());
}

TEST_F(DefaultBodiesTest, LoadFromCacheTextOfRecordSizeIsTaken) {
  PlainDevice device;
  std::string cached(RECORD_SIZE, '\0');
  // Register n sits at byte 4 + 2n of the record, so register 10 is at byte 24.
  cached[4 + 2 * 10] = 0x2a;  // register 10
  EXPECT_TRUE(device.LoadFromCache(cached));
  EXPECT_EQ(device.record_.registers[10], 0x2a);
  EXPECT_TRUE(device.dataReady_);
}

// The default body has no children at any index, including the largest unsigned index.
TEST_F(DefaultBodiesTest, NoChildDevices) {
  PlainDevice device;
  EXPECT_EQ(device.GetChildVDevice(0), nullptr);
  EXPECT_EQ(device.GetChildVDevice(std::numeric_limits<unsigned>::max()), nullptr);
  EXPECT_TRUE(device.GetAllChildVDevices().empty());
}

// Each call prints the same single line and returns 0. Two calls show that nothing builds up
// between calls, and requestState_ keeps the 40 set here.
TEST_F(DefaultBodiesTest, OnErrorReportsOneLineAndChangesNothing) {
  cellrack device;
  device.requestState_ = 40;
  for (int i = 0; i < 2; ++i) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(device.on_error(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
  }
  EXPECT_EQ(device.requestState_, 40);
}

// DataId tracks dataId_ directly; the controller flag starts false.
TEST_F(DefaultBodiesTest, IdentityAndControllerFlagComeFromTheHostFields) {
  cellrack device;
  EXPECT_EQ(device.DeviceType(), "cellrack");
  EXPECT_EQ(device.DataId(), 0u);
  device.dataId_ = 99;
  EXPECT_EQ(device.DataId(), 99u);
  EXPECT_FALSE(device.UseControllerDb());
}

// A new device starts with every record byte zero, along with the mode, write and serial defaults
// and empty maps below.
TEST_F(DefaultBodiesTest, ConstructionDefaults) {
  cellrack device;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&device.record_);
  EXPECT_TRUE(std::all_of(bytes, bytes + RECORD_SIZE, [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(device.b_mode_, B_MODE_SIGNAL_FILE);
  EXPECT_EQ(device.writeResult_, WRITE_PENDING);
  EXPECT_EQ(device.writeExpect_, -1);
  EXPECT_EQ(device.baudRate_, 9600);
  EXPECT_EQ(device.modbusOption_, 1);
  EXPECT_TRUE(device.pointObject_.isNull());
  EXPECT_TRUE(device.generationStamp_.is_not_a_date_time());
  EXPECT_TRUE(device.aiSignalMap_.empty());
  EXPECT_TRUE(device.alarmSignalIdMap_.empty());
  EXPECT_TRUE(device.signalIdMap_.empty());
  EXPECT_TRUE(device.signalNameMap_.empty());
  EXPECT_TRUE(device.upThresholdMap_.empty() && device.up2ThresholdMap_.empty() &&
              device.lowThresholdMap_.empty() && device.low2ThresholdMap_.empty());
}

// The default hooks build no point object and make no host calls.
TEST_F(DefaultBodiesTest, TemplateHooksDoNothing) {
  PlainDevice device;
  device.RunCheckThreshold();
  device.GenJsonData();
  EXPECT_TRUE(device.pointObject_.isNull());
  EXPECT_TRUE(log().calls().empty());
}

}  // namespace
