// The host calls the entry points on threads of its own, and an embedded host gives
// them small stacks. A device's whole life must fit in 128 KiB: settings with a signal
// file (in any encoding, nested as deep as the YAML reader lets through), a full poll
// round, every kind of control request (signal texts nested deep enough to exhaust
// such a stack if parsed recursively among them) and a cache restore.
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <yaml-cpp/exceptions.h>

#include "devhost/standin/ModbusChannel.h"
#include "driver/cellrack.h"
#include "framework/YamlNestingCheck.h"
#include "plugin/get_providers.h"
#include "tests/support/HostLog.h"
#include "tests/support/HostThread.h"
#include "tests/support/NestedYamlShapes.h"
#include "tests/support/ScratchDirectoryTest.h"
#include "tests/support/TextEncoding.h"

namespace {

constexpr std::size_t SMALL_STACK_BYTES = HOST_THREAD_STACK_BYTES;
constexpr unsigned DATA_ID = 77;

class SmallStackTest : public ScratchDirectoryTest {};

// Answers every read of a round with words that name their register.
void RunPollRound(cellrack& device) {
  device.RefreshStatus();
  for (int block = 0; block < POLL_BLOCK_COUNT; ++block) {
    const auto request = device.channel_->pending();
    ASSERT_TRUE(request.has_value()) << "block " << block;
    std::vector<std::uint16_t> words(static_cast<std::size_t>(request->count));
    for (std::size_t i = 0; i < words.size(); ++i) {
      words[i] = static_cast<std::uint16_t>((request->address + static_cast<int>(i)) % 1000);
    }
    devhost::DeliverWords(device, words);
  }
}

int Control(cellrack& device, int code, const std::string& in, std::vector<char>& out) {
  int outRet = 0;
  return device.DeviceIoControl(code, in.data(), static_cast<int>(in.size()), out.data(),
                                static_cast<int>(out.size()), outRet);
}

void RunDeviceLife() {
  ProviderList providers = get_providers();
  auto factory = std::dynamic_pointer_cast<KRNSPDeviceProvider>(providers.at(0));
  ASSERT_NE(factory, nullptr);
  std::unique_ptr<cellrack> device(dynamic_cast<cellrack*>(factory->create()));
  ASSERT_NE(device, nullptr);
  device->dataId_ = DATA_ID;

  Json::Value settings;
  settings["appSetting"]["b_mode"] = B_MODE_SIGNAL_FILE;
  EXPECT_TRUE(device->InitSetting(settings));

  RunPollRound(*device);
  EXPECT_EQ(device->record_.registers[0], 0);
  EXPECT_EQ(device->record_.registers[REGISTER_COUNT - 1], (REGISTER_COUNT - 1) % 1000);
  EXPECT_EQ(device->record_.dataId, DATA_ID);

  std::vector<char> room(1 << 20);
  EXPECT_EQ(Control(*device, CTRL_GET_JSON, "", room), 0);
  std::vector<char> address(sizeof(void*));  // 4 bytes on the target
  EXPECT_EQ(Control(*device, CTRL_GET_JSON_REF, "", address), 0);
  Control(*device, CTRL_WRITE_REGISTER, std::string("\x10\x00\x01\x00", 4), room);
  devhost::DeliverWords(*device, {1, 16});
  Control(*device, CTRL_WRITE_REGISTERS, std::string("\x10\x00\x01\x00\x02\x00", 6), room);
  devhost::DeliverWords(*device, {16, 2});
  Control(*device, 1000, "", address);
  for (std::size_t depth : {900u, 100000u}) {
    SCOPED_TRACE(depth);
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    Control(*device, CTRL_SIGNAL_310, nested, address);
    Control(*device, CTRL_SIGNAL_310, "{\"signal_id\":" + nested + "}", address);
    Control(*device, CTRL_SIGNAL_320, std::string(depth, '{'), address);
  }

  const std::string record(reinterpret_cast<const char*>(&device->record_), RECORD_SIZE);
  EXPECT_TRUE(device->LoadFromCache(record));
  EXPECT_FALSE(device->LoadFromCache(record.substr(1)));
  RunPollRound(*device);
}

const char* const SIGNAL_FILE = "AI:\n  a: \"1,first\"\n  b: \"2,second\"\nALARM:\n  a: \"9\"\n";

TEST_F(SmallStackTest, DeviceLifeFitsWithASignalFile) {
  WriteFile("ini/77.yaml", SIGNAL_FILE);
  RunOnStackOf(SMALL_STACK_BYTES, RunDeviceLife);
}

TEST_F(SmallStackTest, DeviceLifeFitsWithoutASignalFile) {
  RunOnStackOf(SMALL_STACK_BYTES, RunDeviceLife);
}

// Block nesting costs yaml-cpp the most stack a level: 432 bytes on x86-64, against
// 336 for flow brackets. With this file the whole life peaks at 36-39 KB there (50-51
// KB under AddressSanitizer, 27 KB on armhf), the encoding moving it by under 3 KB.
// Nobody reads the key that holds the nesting.
TEST_F(SmallStackTest, DeviceLifeFitsWithTheDeepestSignalFileLetThrough) {
  // "X:" opens one level, each "- " one more.
  std::string deepest = "X:\n  ";
  for (int level = 1; level < YAML_NESTING_LIMIT; ++level) deepest += "- ";
  ASSERT_NO_THROW(CheckYamlNesting(deepest + "x\n"));
  ASSERT_THROW(CheckYamlNesting(deepest + "- x\n"), YAML::ParserException);
  for (const textencoding::Form& form : textencoding::AllForms()) {
    SCOPED_TRACE(form.name);
    WriteFile("ini/77.yaml", textencoding::Encode(deepest + "x\n" + SIGNAL_FILE, form));
    RunOnStackOf(SMALL_STACK_BYTES, RunDeviceLife);
  }
}

// A signal file nested hundreds deep is refused by the YAML reader (an exception, by
// design), never by running out of stack, whatever its encoding.
TEST_F(SmallStackTest, DeeplyNestedSignalFileDoesNotExhaustTheStack) {
  std::string yaml = "AI:\n";
  for (int level = 1; level <= 400; ++level) yaml += std::string(2 * level, ' ') + "a:\n";
  yaml += "ALARM: " + std::string(5000, '[') + "\n";
  for (const std::string& text : {yaml, "AI: " + std::string(490, '[') + "\n"}) {
    for (const textencoding::Form& form : textencoding::AllForms()) {
      SCOPED_TRACE(form.name);
      WriteFile("ini/77.yaml", textencoding::Encode(text, form));
      RunOnStackOf(SMALL_STACK_BYTES, [] {
        ProviderList providers = get_providers();
        auto factory = std::dynamic_pointer_cast<KRNSPDeviceProvider>(providers.at(0));
        std::unique_ptr<KRNSPDevice> device(factory->create());
        device->dataId_ = DATA_ID;
        EXPECT_THROW(device->InitSetting(Json::Value(Json::objectValue)), YAML::ParserException);
      });
    }
  }
}

// Every way of nesting, hundreds deep, in every encoding: refused by the nesting
// bound with the same exception, before yaml-cpp recurses past the stack.
TEST_F(SmallStackTest, EveryNestingShapeIsRefusedOnASmallStack) {
  for (const nestedyaml::Shape& shape : nestedyaml::AllShapes()) {
    SCOPED_TRACE(shape.name);
    std::string utf8Refusal;
    for (const textencoding::Form& form : textencoding::AllForms()) {
      SCOPED_TRACE(form.name);
      WriteFile("ini/77.yaml", textencoding::Encode(shape.text(490), form));
      std::string refusal = "(nothing thrown)";
      RunOnStackOf(SMALL_STACK_BYTES, [&refusal] {
        ProviderList providers = get_providers();
        auto factory = std::dynamic_pointer_cast<KRNSPDeviceProvider>(providers.at(0));
        std::unique_ptr<KRNSPDevice> device(factory->create());
        device->dataId_ = DATA_ID;
        Json::Value settings;
        settings["appSetting"]["b_mode"] = B_MODE_SIGNAL_FILE;
        try {
          device->InitSetting(settings);
        } catch (const YAML::ParserException& e) {
          refusal = e.what();
        }
      });
      EXPECT_NE(refusal.find("nesting deeper than 64 levels refused"), std::string::npos)
          << refusal;
      if (utf8Refusal.empty()) utf8Refusal = refusal;  // UTF-8 comes first
      EXPECT_EQ(refusal, utf8Refusal);
    }
  }
}

}  // namespace
