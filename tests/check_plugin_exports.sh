#!/bin/sh
# The plug-in's face, as the host process sees it when it loads cellrack.so:
#  - get_providers is its one exported symbol, unmangled; everything else in its
#    dynamic symbol table is undefined (the host's framework, the runtime libraries);
#  - it needs only the C/C++ runtime, jsoncpp and yaml-cpp (never the development
#    host's libdevhost_core, nor anything the host does not ship);
#  - full RELRO and BIND_NOW, stack canaries, _FORTIFY_SOURCE.
#
# check_plugin_exports.sh PLUGIN [COMPILE_COMMANDS]
# Works on any ELF target (readelf only), so the armhf build checks its own plug-in.
#
# Fortification cannot be read from the binary alone: the compiler calls a checked
# __*_chk variant only where it knows the destination's size and not the length, and
# plain memcpy elsewhere, so a fortified plug-in may import no __*_chk at all. With
# COMPILE_COMMANDS (CMake's compile_commands.json) every source of the plug-in must
# be compiled optimised with -D_FORTIFY_SOURCE=2 or 3; without it, the plug-in must
# import at least one __*_chk function.
set -eu
plugin=$1
commands=${2:-}
fail() {
  echo "check_plugin_exports: $plugin: $*" >&2
  exit 1
}
[ -f "$plugin" ] || fail "no such file"

# Name, type and section index of every dynamic symbol, versions stripped.
symbols=$(readelf --dyn-syms -W "$plugin" |
  awk '$1 ~ /^[0-9]+:$/ && NF >= 8 {name = $8; sub(/@.*/, "", name); print name, $4, $7}')
defined=$(echo "$symbols" | awk '$3 != "UND" && $1 != "" && $2 != "SECTION" {print $1}')
undefined=$(echo "$symbols" | awk '$3 == "UND" && $1 != "" {print $1}')

echo "$symbols" | awk '$1 == "get_providers" && $2 == "FUNC" && $3 != "UND"' | grep -q . ||
  fail "get_providers is not exported as a function"
others=$(echo "$defined" | grep -vx get_providers || true)
[ -z "$others" ] || fail "exports more than get_providers: $(echo "$others" | tr '\n' ' ')"

for symbol in _ZN10KRNVDevice6SendSPEiPKhjb _ZN8SPModbus21modbus_read_registersEii \
  _Z9get_ttimeN5boost10posix_time5ptimeE _ZN10KRNVDevice17SaveDeviceHistoryEPKhj \
  _ZN8SPModbusC2Ev _ZN11KRNSPDevice13RefreshStatusEv; do
  echo "$undefined" | grep -qx "$symbol" || fail "host symbol $symbol is not left undefined"
done

needed=$(readelf -d -W "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
for library in $needed; do
  case $library in
    libstdc++.so.* | libm.so.* | libgcc_s.so.* | libc.so.* | ld-linux*.so.*) ;;
    libjsoncpp.so.* | libyaml-cpp.so.*) ;;
    *) fail "needs $library, which the host does not provide" ;;
  esac
done

readelf -l -W "$plugin" | grep -q GNU_RELRO || fail "no RELRO segment"
dynamic=$(readelf -d -W "$plugin")
echo "$dynamic" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
  fail "not bound at load time (no BIND_NOW): the GOT stays writable"

echo "$undefined" | grep -qx __stack_chk_fail || fail "built without stack protection"

checked=$(echo "$undefined" | grep -E '^__[a-z_0-9]+_chk$' | tr '\n' ' ' || true)
if [ -n "$commands" ]; then
  # The plug-in's own directories, below the source root that get_providers.cpp shows.
  root=$(jq -r '[.[] | .file | select(endswith("/plugin/get_providers.cpp"))][0] // ""
      | sub("plugin/get_providers.cpp$"; "")' "$commands")
  [ -n "$root" ] || fail "$commands does not list the plug-in's sources"
  unfortified=$(jq -r --arg root "$root" '.[]
      | select(.file | startswith($root) and
               (ltrimstr($root) | test("^(plugin|driver|points|framework|host)/")))
      | select((.command | test(" -D_FORTIFY_SOURCE=[23]( |$)")) and
               (.command | test(" -O[1-3s]( |$)")) | not) | .file' "$commands")
  [ -z "$unfortified" ] ||
    fail "compiled without _FORTIFY_SOURCE and optimisation: $(echo "$unfortified" | tr '\n' ' ')"
elif [ -z "$checked" ]; then
  fail "imports no fortified __*_chk function and no compile commands were given"
fi

echo "cellrack.so exports only get_providers, needs: $(echo $needed), full RELRO + BIND_NOW," \
  "stack protector, fortified${checked:+ (imports $checked)}"
