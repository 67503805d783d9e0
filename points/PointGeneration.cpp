#include "driver/cellrack.h"

// The point object is published with the point table; until then it stays null.
void cellrack::GenJsonData() {}

void cellrack::RunCheckThreshold() {}
