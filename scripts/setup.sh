#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, jq aside, and those named
# as arguments (only those missing): the check of the plug-in's exported face needs jq,
# the armhf build its cross packages; scripts/test.sh names both.
set -euo pipefail
packages=(cmake g++ make pkg-config libjsoncpp-dev libyaml-cpp-dev libboost-dev
  libboost-date-time-dev libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev socat
  "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # Packages of another architecture (name:arch) need that architecture enabled first.
  for p in "${missing[@]}"; do
    arch=${p#*:}
    if [ "$arch" != "$p" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      $sudo dpkg --add-architecture "$arch"
    fi
  done
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
