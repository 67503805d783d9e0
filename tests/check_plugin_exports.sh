#!/bin/sh
# The plug-in's face: get_providers exported unmangled, the host's symbols undefined.
set -eu
plugin=$1
fail() { echo "check_plugin_exports: $*" >&2; exit 1; }

defined=$(nm -D --defined-only "$plugin" | awk '$2 ~ /^[TWDBRV]$/ {print $3}')
echo "$defined" | grep -qx get_providers || fail "get_providers is not exported"

undefined=$(nm -D --undefined-only "$plugin" | awk '{print $2}')
for symbol in _ZN10KRNVDevice6SendSPEiPKhjb _ZN8SPModbus21modbus_read_registersEii \
              _Z9get_ttimeN5boost10posix_time5ptimeE _ZN10KRNVDevice17SaveDeviceHistoryEPKhj \
              _ZN8SPModbusC2Ev _ZN11KRNSPDevice13RefreshStatusEv; do
  echo "$undefined" | grep -qx "$symbol" || fail "host symbol $symbol is not left undefined"
done
echo "cellrack.so exports get_providers and leaves the host's symbols to the host"
