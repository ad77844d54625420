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
  xvfb xdotool wmctrl openbox x11-utils imagemagick
  googletest g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user
  valgrind
  man-db groff-base desktop-file-utils file dpkg-dev lintian
  nlohmann-json3-dev python3-matplotlib clang-format-14
  abigail-tools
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

# A fresh machine's first boot often runs its own apt or dpkg for a while:
# wait for the package manager's lock, QEL_APT_LOCK_SECONDS (600 unless set)
# at the most, instead of failing at once. apt waits for dpkg's lock itself;
# a failure that names a lock is tried again until the time is up.
lock_seconds=${QEL_APT_LOCK_SECONDS:-600}
deadline=$((SECONDS + lock_seconds))
apt_waiting() {
  local log status
  log=$(mktemp)
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get \
      -o DPkg::Lock::Timeout="$((deadline > SECONDS ? deadline - SECONDS : 0))" "$@" 2>"$log" ||
      status=$?
    cat "$log" >&2
    if [ "$status" -eq 0 ] || ! grep -q -i 'lock' "$log"; then
      rm -f "$log"
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$log"
      echo "install-deps.sh: the package manager's lock was still held after $lock_seconds s" \
        "(another apt or dpkg is running: try again once it has finished," \
        "or set QEL_APT_LOCK_SECONDS to wait longer)" >&2
      return 1
    fi
    echo "install-deps.sh: waiting for the package manager's lock (another apt or dpkg is running)..." >&2
    sleep 5
  done
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
