// A device class of the tests' own: the template with nothing of the battery
// monitor's, so the template's defaults and hooks can be seen on their own.
#pragma once

#include "driver/cellrack.h"

class PlainDevice : public CellrackBase {
 public:
  int process_payload(SPModbus::tab_type, unsigned) override { return 1; }
};
