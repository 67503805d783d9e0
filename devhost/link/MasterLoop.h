// The host's Modbus master: carries a device's queued requests over a transport and
// hands each answer back to the device, one exchange at a time.
#pragma once

#include <string>

#include "devhost/link/Transport.h"

class SPModbus;

namespace devhost {

struct ExchangeOutcome {
  int answers = 0;        // answers handed to process_payload
  bool failed = false;    // an exchange failed and went to on_error
  int lastResult = 1;     // what the last process_payload returned; 0 ends a sequence
  std::string error;      // why the exchange failed
  int exceptionCode = 0;  // when the device's exception answer failed it: the code
  bool answered = false;  // the device did answer the exchange that failed
};

// While the device has a request pending: sends it, hands the answer to the
// device's process() (which decodes it and calls process_payload, or on_error), and
// goes on with the request that the device queued next. Stops at the first failed
// exchange (time-out, broken frame, exception answer, a request Modbus cannot carry),
// which the device learns through on_error; the pending request is dropped, so the
// next sequence starts clean. At most `limit` exchanges, so a device that never
// stops asking cannot hang the host.
ExchangeOutcome RunExchanges(SPModbus& device, Transport& transport, int limit = 1000);

}  // namespace devhost
