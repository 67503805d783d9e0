// Whether this machine can serve Modbus TCP on the IPv6 loopback address ::1; tests of
// IPv6 literals leave those cases out where it cannot.
#pragma once

bool HasIpv6Loopback();
