// Parity of the host's serial-port operations.
#pragma once

enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };
