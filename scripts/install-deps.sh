#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  libntl-dev
  qt6-base-dev qt6-qpa-plugins libxcb1-dev fonts-liberation
  xvfb xdotool openbox x11-utils imagemagick
  googletest g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user
  valgrind
  man-db groff-base desktop-file-utils file dpkg-dev lintian
  nlohmann-json3-dev python3-matplotlib clang-format-14
  pybind11-dev python3-dev python3-numpy python3-pytest
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
