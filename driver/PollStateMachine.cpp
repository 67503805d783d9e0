// One poll round reads registers 0 to 7873 in 63 blocks: (0,125), (125,125), ...,
// (7625,125), (7750,124). requestState_ names the block whose answer comes next;
// the same receive path settles the answers of register writes.
//
// A control request on another host thread may take requestState_ over at any time
// (DeviceIoControl). The answers never overwrite such a takeover: the poll advances from
// a block's state only while the state is still that block's. What no device can close
// is where an answer and a write cross: a write issued between that advance and the next
// read reaching the host's master is replaced by the read, and one issued while an
// answer waits to be delivered is settled by it; either answer is taken for the write's
// echo (host/SPModbus.h).
#include <cstddef>

#include "driver/cellrack.h"
#include "framework/SharedField.h"

int cellrack::RefreshStatus() {
  KRNSPDevice::RefreshStatus();
  SharedStore(requestState_, POLL_STATE_FIRST);
  modbus_read_registers(0, POLL_BLOCK_REGS);
  return 1;
}

int cellrack::process_payload(SPModbus::tab_type /*table*/, unsigned /*count*/) {
  const int state = SharedLoad(requestState_);
  if (state >= POLL_STATE_FIRST && state <= POLL_STATE_LAST) {
    const int block = state - POLL_STATE_FIRST;
    // Copied whatever the answer held: the receive image always has room for a block.
    const bool last = state == POLL_STATE_LAST;
    StorePollBlock(PollBlockOffset(block), rxRegisters_,
                   2u * static_cast<std::size_t>(PollBlockRegs(block)), block == 0, last);
    if (last) return 0;
    // The copy may have waited for a point-object request: a control request that took
    // the state over meanwhile keeps it, and the round stops here.
    if (!SharedCompareExchange(requestState_, state, state + 1)) return 1;
    modbus_read_registers((block + 1) * POLL_BLOCK_REGS, PollBlockRegs(block + 1));
    return 1;
  }
  if (state == CTRL_WRITE_REGISTER) {
    const bool echoed = static_cast<std::int32_t>(rxRegisters_[0]) == SharedLoad(writeExpect_);
    SharedStore(writeResult_, echoed ? WRITE_CONFIRMED : WRITE_FAILED);
    Reset();
    return 0;
  }
  if (state == CTRL_WRITE_REGISTERS) {
    const bool echoed = rxRegisters_[0] == 16 &&
                        static_cast<std::int32_t>(rxRegisters_[1]) == SharedLoad(writeExpect_);
    SharedStore(writeResult_, echoed ? WRITE_CONFIRMED : WRITE_FAILED);
    Reset();
    return 0;
  }
  return 1;
}
