#!/usr/bin/env bash
# Installs the Debian packages Gangwright needs to build, run and test.
# The one list of packages; run.sh and test.sh both call this.
set -euo pipefail
PACKAGES=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev libudev-dev libcrypt-dev
  genisoimage p7zip-full ntfs-3g dosfstools exfatprogs mtools
  xvfb libx11-dev libxtst-dev fonts-wqy-microhei
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
