// The control codes through the development host. Input buffers are heap blocks of
// exactly inLen bytes, so the sanitizer build catches any read past their end;
// output buffers carry sentinel bytes to show what is and is not written.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devhost/standin/ModbusChannel.h"
#include "driver/JsonTextCheck.h"
#include "driver/cellrack.h"
#include "tests/support/HostLog.h"
#include "tests/support/HostThread.h"
#include "tests/support/NestedJsonShapes.h"

namespace {

using namespace std::string_literals;

// Fill byte for output buffers: a byte that still equals it after a call was not written by the
// device.
constexpr unsigned char SENTINEL = 0xA5;
constexpr int HOST_RESULT = 42;  // what the host's own handler answers in these tests

// Counts point-object generations and notes whether the device mutex was free.
class GenCountingDevice : public cellrack {
 public:
  // Replaces the device's point-object generation. Each call is counted, and try_lock followed by
  // unlock probes deviceMutex_ without keeping it, to record whether the mutex was held while the
  // generation ran.
  void GenJsonData() override {
    ++generations;
    const bool free = deviceMutex_.try_lock();
    if (free) deviceMutex_.unlock();
    // A running AND: a single generation that finds the mutex taken leaves this false for the rest
    // of the test.
    mutexFreeAtGeneration = mutexFreeAtGeneration && free;
  }
  int generations = 0;
  bool mutexFreeAtGeneration = true;
};

// A heap block holding exactly `bytes`.
class Input {
 public:
  // Copies the bytes into a new heap array of exactly bytes.size(). For an empty string, new[] of
  // zero elements still returns a non-null pointer, so data() is non-null even when size() is 0.
  explicit Input(const std::string& bytes)
      : size_(bytes.size()), data_(new unsigned char[bytes.size()]) {
    std::memcpy(data_.get(), bytes.data(), size_);
  }
  const void* data() const { return data_.get(); }
  // Narrowed to int because DeviceIoControl takes its lengths as int.
  int size() const { return static_cast<int>(size_); }

 private:
  std::size_t size_;
  std::unique_ptr<unsigned char[]> data_;
};

// Packs 16-bit words two bytes each in host byte order, straight from the initializer_list's
// backing array. For example, Words({16, 1}) is 4 bytes, 10 00 01 00 on a little-endian host, and
// the device reads them back in the same order.
std::string Words(std::initializer_list<std::uint16_t> words) {
  std::string bytes(2 * words.size(), '\0');
  std::memcpy(bytes.data(), words.begin(), bytes.size());
  return bytes;
}

class ControlInterfaceTest : public HostLogTest {
 protected:
  // The base setup runs first, then ClearLog, so every test starts with an empty log and the
  // default handler.
  void SetUp() override {
    HostLogTest::SetUp();
    ClearLog();
  }

  // A clean log whose host handler answers HOST_RESULT.
  static void ClearLog() {
    log().clear();
    // Only the host's DeviceIoControl handler answers HOST_RESULT, and every other host op gets a
    // null value. A result of 42 therefore shows the request reached the host handler.
    log().setHook([](const devhost::HostCall& call) {
      return call.op == "DeviceIoControl" ? Json::Value(HOST_RESULT) : Json::Value();
    });
  }

  // The input is copied into an exact-size heap block that lives until DeviceIoControl returns,
  // and out's full size is passed as outLen. outRet is passed through so callers can see whether
  // it was touched.
  int Call(int code, const std::string& in, std::vector<unsigned char>& out, int& outRet) {
    const Input input(in);
    return device_.DeviceIoControl(code, input.data(), input.size(), out.data(),
                                   static_cast<int>(out.size()), outRet);
  }

  // The one host handler call, or null when there was none.
  static Json::Value HandlerArgs() {
    // Returns the args of the first DeviceIoControl entry. Tests that use this expect at most one
    // such call.
    for (const auto& call : log().calls()) {
      if (call.op == "DeviceIoControl") return call.args;
    }
    return Json::Value();
  }

  // gtest builds a new fixture for each test, so the generation count and the mutex flag start
  // fresh in every test.
  GenCountingDevice device_;
};

std::vector<unsigned char> Sentinels(std::size_t n) {
  return std::vector<unsigned char>(n, SENTINEL);
}

// ---- the diagnostic line --------------------------------------------------------

TEST_F(ControlInterfaceTest, EveryRequestPrintsItsLineBeforeAnythingElse) {
  struct Case {
    int code;
    std::string in;
  };
  // Valid writes, short and non-JSON input, and codes with no handling of their own, including 0,
  // a negative code and INT_MAX. The line must appear for all of them.
  const Case cases[] = {
      {206, Words({16, 1})},
      {210, Words({16, 1, 2})},
      {310, "{}"},
      {320, "{}"},
      {310, "not json"},
      {206, "\x01"},
      {802, ""},
      {0, ""},
      {-7, ""},
      {2147483647, ""},
  };
  // Every host call fails, so a line printed after any of them would be missing.
  log().setHook(
      [](const devhost::HostCall& call) -> Json::Value { throw std::runtime_error(call.op); });
  // The hook installed above stays in place for the whole loop, so the first host call of any case
  // throws.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto out = Sentinels(8);
    int outRet = 0;
    // Capture starts before the call, so anything printed on the way to the first host call is
    // collected.
    testing::internal::CaptureStdout();
    // Whatever host call a case reaches throws runtime_error, and the exception is swallowed here.
    // The exact-match check below then proves the line was printed before that host call and that
    // nothing else went to stdout.
    try {
      Call(c.code, c.in, out, outRet);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cellrack::DeviceIoControl " + std::to_string(c.code) + "\n");
  }
  // No try here: 801 and 803 make no host call, as the point-object tests check, so the throwing
  // hook is never reached.
  for (int code : {801, 803}) {
    auto out = Sentinels(8);
    int outRet = 0;
    testing::internal::CaptureStdout();
    Call(code, "", out, outRet);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cellrack::DeviceIoControl " + std::to_string(code) + "\n");
  }
}

// ---- register writes ------------------------------------------------------------

TEST_F(ControlInterfaceTest, RegisterWritesAreIssuedAndReturnAtOnce) {
  // address and values are what the host write call must carry. expect is what writeExpect_ must
  // hold afterwards: the value for 206 and the word count for 210.
  struct Case {
    int code;
    std::string in;
    int address;
    std::vector<int> values;
    std::int32_t expect;
  };
  // 0xFFFF and 0xFFFE come out as 65535 and 65534, so the words are not sign-extended. For 210 the
  // count is (inLen - 2) / 2, so 5 words plus one byte gives 4 values, and {300, 0xFFFF} gives a
  // count of 1.
  const Case cases[] = {
      {206, Words({16, 1}), 16, {1}, 1},
      {206, Words({0xFFFF, 0xFFFE}), 65535, {65534}, 65534},  // zero-extended
      {206, Words({16, 1}) + "\x07", 16, {1}, 1},             // only 4 bytes read
      {210, Words({16, 1, 2, 3, 4}), 16, {1, 2, 3, 4}, 4},
      {210, Words({16, 1, 2, 3, 4}) + "\x09", 16, {1, 2, 3, 4}, 4},  // odd byte ignored
      {210, Words({300, 0xFFFF}), 300, {65535}, 1},
      // A large request: every value word is read from inside the buffer; bounding
      // the count is the host master's business.
      {210, Words({7}) + std::string(2 * 30000, '\x01'), 7, std::vector<int>(30000, 0x0101), 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " with " << c.in.size() << " bytes");
    // The state is set to stale values (40, WRITE_CONFIRMED, -7) so the checks below show the
    // driver overwrote all three.
    ClearLog();
    device_.requestState_ = 40;
    device_.writeResult_ = WRITE_CONFIRMED;
    device_.writeExpect_ = -7;
    // State, result and expectation when the port opened: all three published before the
    // write goes out, so the answer, on another host thread, finds them.
    std::vector<int> seenAtOpen;
    // This hook replaces the one from ClearLog. It returns null for every op, which is fine here
    // because a write never returns the host's result.
    log().setHook([&](const devhost::HostCall& call) {
      if (call.op == "OpenPort") {
        seenAtOpen = {device_.requestState_, device_.writeResult_, device_.writeExpect_};
      }
      return Json::Value();
    });
    auto out = Sentinels(8);
    int outRet = 1234;

    // 0 comes back without any host DeviceIoControl call: the only ops are opening the port and
    // the one write.
    EXPECT_EQ(Call(c.code, c.in, out, outRet), 0);

    const char* write = c.code == 206 ? "modbus_write_register" : "modbus_write_registers";
    EXPECT_EQ(log().ops(), (std::vector<std::string>{"OpenPort", write}));
    // Snapshotted at OpenPort, the state already holds the new values, so they were set before
    // either host call.
    EXPECT_EQ(seenAtOpen, (std::vector<int>{c.code, WRITE_PENDING, c.expect}));
    // Entry 1 is the write, following OpenPort at entry 0.
    const Json::Value args = log().calls().at(1).args;
    EXPECT_EQ(args["address"].asInt(), c.address);
    if (c.code == 206) {
      EXPECT_EQ(args["value"].asInt(), c.values.front());
    } else {
      EXPECT_EQ(args["count"].asInt(), static_cast<int>(c.values.size()));
      std::vector<int> values;
      for (const auto& v : args["values"]) values.push_back(v.asInt());
      EXPECT_EQ(values, c.values);
    }
    EXPECT_EQ(device_.requestState_, c.code);
    EXPECT_EQ(device_.writeResult_, WRITE_PENDING);
    EXPECT_EQ(device_.writeExpect_, c.expect);
    // Neither out nor outRet is written on the write path; the write outcome is read back later
    // through code 802.
    EXPECT_EQ(out, Sentinels(8));
    EXPECT_EQ(outRet, 1234);
  }
}

TEST_F(ControlInterfaceTest, WriteRequestsShorterThanTheirLayoutAreRefusedUntouched) {
  struct Case {
    int code;
    std::string in;
    bool nullIn;
  };
  // 206 needs 4 bytes. 210 needs an address plus at least one value word, so 2 bytes (a count of
  // 0) and 3 bytes are refused as well. A null input with a valid length is refused too.
  const Case cases[] = {
      {206, "", false},
      {206, "\x10", false},
      {206, "\x10\x00"s, false},
      {206, "\x10\x00\x01"s, false},
      {206, Words({16, 1}), true},
      {210, "", false},
      {210, "\x10", false},
      {210, "\x10\x00"s, false},  // count 0
      {210, "\x10\x00\x01"s, false},
      {210, Words({16, 1}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.code << " with " << c.in.size() << " bytes" << (c.nullIn ? " at null" : ""));
    ClearLog();
    device_.requestState_ = 40;  // a round in flight goes on
    device_.writeResult_ = WRITE_CONFIRMED;
    device_.writeExpect_ = -7;
    const Input input(c.in);
    auto out = Sentinels(8);
    int outRet = 1234;

    // Refusal returns -1 before anything else happens: no host op, not even opening the port, and
    // none of the three state fields changes.
    EXPECT_EQ(device_.DeviceIoControl(c.code, c.nullIn ? nullptr : input.data(), input.size(),
                                      out.data(), 8, outRet),
              -1);

    EXPECT_TRUE(log().ops().empty());
    EXPECT_EQ(device_.requestState_, 40);
    EXPECT_EQ(device_.writeResult_, WRITE_CONFIRMED);
    EXPECT_EQ(device_.writeExpect_, -7);
    EXPECT_EQ(out, Sentinels(8));
    EXPECT_EQ(outRet, 1234);
  }
}

// ---- signal requests ------------------------------------------------------------

TEST_F(ControlInterfaceTest, SignalRequestsPassOnlyJsonTextToTheHost) {
  struct Case {
    int code;
    int mode;
    std::string text;
    bool passedOn;
  };
  // 310 tests the text in every mode listed, and 320 tests it in modes 3 and 5. Brackets inside
  // strings or comments do not count toward nesting, and only the first value is read. Nesting
  // deeper than MAX_SIGNAL_NESTING is refused.
  const Case cases[] = {
      {310, 1, R"({"signal_id":"101001"})", true},
      {310, 5, R"({"signal_id":"101001"})", true},
      {320, 5, R"({"signal_id":"101001"})", true},
      {310, 1, "[1, 2] // a comment", true},
      {310, 1, "/* a [ comment */ {\"a\": \"[[{\"}", true},
      {310, 1, "7", true},
      {310, 1, "not json", false},
      {310, 1, "{\"signal_id\":", false},
      {310, 1, "", false},
      {320, 1, "not json", true},  // mode 1 passes every text on
      {320, 1, "", true},
      {320, 3, "not json", false},
      {320, 5, "not json", false},
      {310, 1, nestedjson::AllShapes().front().text(MAX_SIGNAL_NESTING), true},
      // deeper than any signal request
      {310, 1, nestedjson::AllShapes().front().text(MAX_SIGNAL_NESTING + 1), false},
      {310, 1, std::string(100000, '['), false},
      {320, 5, std::string(100000, '{'), false},
      {320, 1, std::string(100000, '['), true},  // not parsed in mode 1
      {310, 1, "[\"" + std::string(1000, '[') + "\"]", true},
      {310, 1, "[\"\\\"" + std::string(1000, '[') + "\"]", true},
      // The reader takes the first value and ignores what follows it.
      {310, 1, R"({"signal_id":"1"})" + std::string(70, '['), true},
      {310, 1, "7 " + std::string(70, '['), true},
      {310, 1, R"("text")" + std::string(70, '{'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.code << " in mode " << c.mode << ": " << c.text.substr(0, 40));
    ClearLog();
    // Set per case because the mode decides whether 320 text is tested at all.
    device_.b_mode_ = c.mode;
    device_.requestState_ = 40;
    device_.writeResult_ = WRITE_CONFIRMED;
    auto out = Sentinels(8);
    int outRet = 1234;

    // The host handler's own result comes back when the text is passed on; -1 comes back when it
    // is refused.
    EXPECT_EQ(Call(c.code, c.text, out, outRet), c.passedOn ? HOST_RESULT : -1);

    // The request state and WRITE_PENDING are set even when the text is refused, so refusal comes
    // after the state change and after OpenPort.
    EXPECT_EQ(device_.requestState_, c.code);
    EXPECT_EQ(device_.writeResult_, WRITE_PENDING);
    const auto ops = log().ops();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), "OpenPort");
    // OpenPort is always the first op. The handler call is the second op only when the text is
    // passed on.
    EXPECT_EQ(ops.size(), c.passedOn ? 2u : 1u);
    if (c.passedOn) {
      const Json::Value args = HandlerArgs();
      // The handler receives the code, the lengths and outRet exactly as the caller gave them.
      EXPECT_EQ(args["code"].asInt(), c.code);
      EXPECT_EQ(args["inLen"].asInt(), static_cast<int>(c.text.size()));
      EXPECT_EQ(args["outLen"].asInt(), 8);
      EXPECT_EQ(args["outRet"].asInt(), 1234);
    }
    EXPECT_EQ(out, Sentinels(8));
    EXPECT_EQ(outRet, 1234);
  }
}

// std::string keeps a zero after its bytes, yet with inLen one short the device reads the text
// without its closing brace and refuses it. This shows the length is taken from inLen alone.
TEST_F(ControlInterfaceTest, SignalTextIsTheInLenBytesWithoutTerminatingZero) {
  const std::string text = R"({"signal_id":"1"})";
  int outRet = 0;
  // Cut one byte short, the same bytes are no longer JSON text.
  EXPECT_EQ(device_.DeviceIoControl(310, text.data(), static_cast<int>(text.size()) - 1, nullptr, 0,
                                    outRet),
            -1);
  // Reading past inLen here would be caught by the sanitizer build.
  const Input exact(text);  // nothing after the text, not even a zero
  EXPECT_EQ(device_.DeviceIoControl(310, exact.data(), exact.size(), nullptr, 0, outRet),
            HOST_RESULT);
}

// With a null input of nonzero length, every mode that tests the text refuses, for both codes. In
// B_MODE_SIGNAL_FILE a 320 text is not read, so the request reaches the handler.
TEST_F(ControlInterfaceTest, SignalRequestWithoutInputIsRefusedWhereTheTextIsTested) {
  int outRet = 0;
  device_.b_mode_ = B_MODE_THRESHOLD;
  EXPECT_EQ(device_.DeviceIoControl(310, nullptr, 5, nullptr, 0, outRet), -1);
  EXPECT_EQ(device_.DeviceIoControl(320, nullptr, 5, nullptr, 0, outRet), -1);
  device_.b_mode_ = B_MODE_SIGNAL_FILE;
  EXPECT_EQ(device_.DeviceIoControl(320, nullptr, 5, nullptr, 0, outRet), HOST_RESULT);
}

// Runs a signal request on a host thread's 128 KiB stack; an exception that leaves
// DeviceIoControl is a failure of the test.
int OnSmallStack(cellrack& device, int code, const std::string& text) {
  // Written inside the lambda, so it stays 0 if RunOnStackOf throws before the call returns.
  int result = 0;
  EXPECT_NO_THROW(RunOnStackOf(HOST_THREAD_STACK_BYTES, [&] {
    int outRet = 0;
    result = device.DeviceIoControl(code, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    outRet);
  }));
  return result;
}

// Every way of nesting, to the limit and past it, for both signal codes in every mode
// that tests the text: refused on a host thread's stack, never a crash or an exception.
TEST_F(ControlInterfaceTest, DeeplyNestedSignalTextIsRefusedOnASmallStack) {
  struct Case {
    int code;
    int mode;
  };
  // 320 in mode 1 is left out because its text is passed on untested.
  const Case tested[] = {{310, 1}, {310, 3}, {310, 5}, {320, 3}, {320, 5}};
  for (const nestedjson::Shape& shape : nestedjson::AllShapes()) {
    SCOPED_TRACE(shape.name);
    for (const Case& c : tested) {
      SCOPED_TRACE(testing::Message() << c.code << " in mode " << c.mode);
      device_.b_mode_ = c.mode;
      // Exactly MAX_SIGNAL_NESTING is accepted, and each depth above it is refused. The deepest
      // depths check that the nesting test itself does not use up the 128 KiB stack.
      EXPECT_EQ(OnSmallStack(device_, c.code, shape.text(MAX_SIGNAL_NESTING)), HOST_RESULT);
      for (int depth : {MAX_SIGNAL_NESTING + 1, 400, 1001, 100000}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(OnSmallStack(device_, c.code, shape.text(depth)), -1);
      }
    }
  }
  // A plain run of open brackets, with nothing closing them, is refused on the small stack too.
  EXPECT_EQ(OnSmallStack(device_, 310, std::string(100000, '[')), -1);
}

// ---- the point object -----------------------------------------------------------

TEST_F(ControlInterfaceTest, JsonTextIsCopiedOnlyWhenItFits) {
  // Keys outside ASCII make the expected text depend on the writer's escaping, shown in the string
  // below.
  device_.pointObject_["主控地址"] = 1;
  device_.pointObject_["更新时间"] = "2024-05-01 12:00:00";
  // The default writer escapes every character outside ASCII.
  const std::string text =
      R"({"\u4e3b\u63a7\u5730\u5740":1,"\u66f4\u65b0\u65f6\u95f4":"2024-05-01 12:00:00"})"
      "\n";
  // n counts the whole writer output, including the trailing newline.
  const int n = static_cast<int>(text.size());
  struct Case {
    int outLen;
    bool nullOut;
    int result;
  };
  // The text fits when outLen is at least n: outLen n and n + 3 succeed. One byte short, zero, or
  // a null buffer give -1.
  const Case cases[] = {
      {n, false, 0}, {n + 3, false, 0}, {n - 1, false, -1}, {0, false, -1}, {n, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "outLen " << c.outLen << (c.nullOut ? " at null" : ""));
    ClearLog();
    const int generations = device_.generations;
    // Eight spare sentinel bytes past n show that nothing, not even a zero, is written after the
    // text.
    auto out = Sentinels(n + 8);
    int outRet = 0;

    EXPECT_EQ(device_.DeviceIoControl(801, nullptr, 0, c.nullOut ? nullptr : out.data(), c.outLen,
                                      outRet),
              c.result);

    // outRet is n even when the call is refused, so a caller learns the size it needs.
    EXPECT_EQ(outRet, n);
    // Each call generates the point object once, even when the copy is refused, and no host op is
    // made.
    EXPECT_EQ(device_.generations, generations + 1);
    EXPECT_TRUE(log().ops().empty());
    auto expected = Sentinels(n + 8);
    if (c.result == 0) std::memcpy(expected.data(), text.data(), text.size());
    EXPECT_EQ(out, expected);  // no terminating zero, nothing past the text
  }
  // Generation never ran with the device mutex held, and the mutex is free once the calls return.
  EXPECT_TRUE(device_.mutexFreeAtGeneration);
  EXPECT_TRUE(device_.deviceMutex_.try_lock());
  device_.deviceMutex_.unlock();
}

// A point object that was never filled is written as "null" plus a newline: 5 bytes, with the
// sixth still the sentinel.
TEST_F(ControlInterfaceTest, JsonTextOfANullPointObject) {
  auto out = Sentinels(8);
  int outRet = 0;
  EXPECT_EQ(Call(801, "", out, outRet), 0);
  EXPECT_EQ(outRet, 5);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 6), "null\n\xA5");
}

// 803 writes the address of pointObject_ as raw pointer bytes. Any outLen below sizeof(void*) is
// refused, while outRet reports the pointer width and the point object is still generated.
TEST_F(ControlInterfaceTest, AddressIsStoredInAWholePointer) {
  constexpr int width = sizeof(void*);
  struct Case {
    int outLen;
    bool nullOut;
    int result;
  };
  const Case cases[] = {
      {width, false, 0}, {width + 4, false, 0}, {width - 1, false, -1},
      {3, false, -1},    {0, false, -1},        {width, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "outLen " << c.outLen << (c.nullOut ? " at null" : ""));
    const int generations = device_.generations;
    auto out = Sentinels(width + 8);
    int outRet = 0;

    EXPECT_EQ(device_.DeviceIoControl(803, nullptr, 0, c.nullOut ? nullptr : out.data(), c.outLen,
                                      outRet),
              c.result);

    EXPECT_EQ(outRet, width);
    EXPECT_EQ(device_.generations, generations + 1);
    auto expected = Sentinels(width + 8);
    if (c.result == 0) {
      const void* address = &device_.pointObject_;
      std::memcpy(expected.data(), &address, sizeof address);
    }
    EXPECT_EQ(out, expected);
  }
  EXPECT_TRUE(log().ops().empty());
}

// ---- every other code -----------------------------------------------------------

TEST_F(ControlInterfaceTest, OtherCodesGetTheWriteResultBeforeTheHostHandler) {
  struct Case {
    int code;
    std::int32_t writeResult;
    int outLen;
    bool nullOut;
    // 4 when out is non-null and outLen is at least 4. A 3-byte or null buffer gets 0 and is not
    // written.
    int outRet;  // what the driver sets and the handler sees
  };
  const Case cases[] = {
      {802, WRITE_PENDING, 4, false, 4},   {804, WRITE_CONFIRMED, 4, false, 4},
      {0, WRITE_FAILED, 8, false, 4},      {-3, WRITE_CONFIRMED, 3, false, 0},
      {999, WRITE_CONFIRMED, 0, false, 0}, {205, WRITE_FAILED, 8, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.code << " with outLen " << c.outLen << (c.nullOut ? " at null" : ""));
    ClearLog();
    device_.writeResult_ = c.writeResult;
    device_.requestState_ = 40;
    auto out = Sentinels(8);
    std::vector<unsigned char> seenByHandler;
    // A copy of out is taken at the moment the handler is called. It proves the write result was
    // already in the buffer before the handler ran.
    log().setHook([&](const devhost::HostCall& call) {
      if (call.op == "DeviceIoControl") seenByHandler = out;
      return Json::Value(HOST_RESULT);
    });
    int outRet = 1234;
    // A 4-byte input that is never read as a write. The handler only sees its length.
    const Input in(Words({1, 2}));

    EXPECT_EQ(device_.DeviceIoControl(c.code, in.data(), in.size(),
                                      c.nullOut ? nullptr : out.data(), c.outLen, outRet),
              HOST_RESULT);

    auto expected = Sentinels(8);
    // The int32 write result is copied in host byte order into the first 4 bytes, and the rest
    // keeps its sentinels.
    if (c.outRet == 4) std::memcpy(expected.data(), &c.writeResult, 4);
    EXPECT_EQ(seenByHandler, expected);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(outRet, c.outRet);
    EXPECT_EQ(log().ops(), std::vector<std::string>{"DeviceIoControl"});
    const Json::Value args = HandlerArgs();
    EXPECT_EQ(args["code"].asInt(), c.code);
    EXPECT_EQ(args["inLen"].asInt(), 4);
    EXPECT_EQ(args["outLen"].asInt(), c.outLen);
    EXPECT_EQ(args["outRet"].asInt(), c.outRet);
    // These codes only report the write result. Neither it nor the request state changes.
    EXPECT_EQ(device_.writeResult_, c.writeResult);
    EXPECT_EQ(device_.requestState_, 40);
  }
}

TEST_F(ControlInterfaceTest, WriteOutcomeIsReportedOnceTheAnswerIsHandled) {
  struct Case {
    std::string write;
    std::vector<std::uint16_t> answer;
    std::int32_t outcome;
  };
  // A single write is confirmed when the answer repeats the written value: 500 matches, 501 does
  // not. A multiple write is confirmed when the answer's count, after the address, equals the 3
  // words written.
  const Case cases[] = {
      {Words({16, 500}), {500}, WRITE_CONFIRMED},
      {Words({16, 500}), {501}, WRITE_FAILED},
      {Words({16, 7, 8, 9}), {16, 3}, WRITE_CONFIRMED},
      {Words({16, 7, 8, 9}), {16, 2}, WRITE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answer));
    // Four bytes is the single-register layout, address plus value. Longer input carries several
    // values.
    const int code = c.write.size() == 4 ? CTRL_WRITE_REGISTER : CTRL_WRITE_REGISTERS;
    auto out = Sentinels(4);
    int outRet = 0;
    ASSERT_EQ(Call(code, c.write, out, outRet), 0);

    // Before any answer arrives, 802 reports WRITE_PENDING.
    EXPECT_EQ(Call(802, "", out, outRet), HOST_RESULT);
    std::int32_t reported = 0;
    std::memcpy(&reported, out.data(), 4);
    EXPECT_EQ(reported, WRITE_PENDING);

    // The answer words are fed to the device as its answer to the pending write. Only after that
    // does 802 report the outcome.
    EXPECT_EQ(devhost::DeliverWords(device_, c.answer), 0);
    EXPECT_EQ(Call(802, "", out, outRet), HOST_RESULT);
    std::memcpy(&reported, out.data(), 4);
    EXPECT_EQ(reported, c.outcome);
  }
}

}  // namespace
