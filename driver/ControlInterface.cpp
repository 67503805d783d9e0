#include "driver/cellrack.h"

// Control codes are served with the control interface; until then every request
// goes to the host's own handler.
int cellrack::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                              int& outRet) {
  return KRNVDevice::DeviceIoControl(code, in, inLen, out, outLen, outRet);
}
