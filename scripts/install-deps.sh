#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need.
# Idempotent and quiet: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libdcmtk-dev dcmtk
  libsqlite3-dev sqlite3
  libjsoncpp-dev
  libtinyxml-dev
  libboost-dev
  libcurl4-openssl-dev
  qt6-base-dev libqt6svg6 adwaita-icon-theme xdg-utils
  libcpp-httplib-dev libssl-dev openssl curl jq
  libgtest-dev libgmock-dev
  libbenchmark-dev
  clang
  fonts-wqy-microhei
  xvfb xauth
  desktop-file-utils
  openbox trayer xdotool wmctrl imagemagick
  lintian systemd libsystemd-dev
  orthanc orthanc-dicomweb
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)

# The tests start Orthanc themselves in the foreground with their own configuration; its system
# service must not start (it would hold ports 4242 and 8042 and a database under /var/lib).
# policy-rc.d answering 101 tells invoke-rc.d to start nothing while the packages install.
policy=/usr/sbin/policy-rc.d
own_policy=false
cleanup() {
  rm -f "$log"
  if $own_policy; then $SUDO rm -f "$policy"; fi
}
trap cleanup EXIT
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=true
fi

if ! { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: apt-get failed" >&2
  exit 1
fi

# Whatever the packages enabled for the next boot or started anyway: stopped and disabled.
if [[ " ${missing[*]} " == *" orthanc "* ]]; then
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now orthanc.service >/dev/null 2>&1 || true
  else
    if [ -x /etc/init.d/orthanc ]; then $SUDO /etc/init.d/orthanc stop >/dev/null 2>&1 || true; fi
    if command -v update-rc.d >/dev/null; then $SUDO update-rc.d orthanc disable >/dev/null 2>&1 || true; fi
    if command -v systemctl >/dev/null; then $SUDO systemctl disable orthanc.service >/dev/null 2>&1 || true; fi
  fi
fi
echo "install-deps: done"
