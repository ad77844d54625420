#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds and runs every test: a release build
# with warnings as errors, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, the core under ThreadSanitizer, the constant-time
# engines under valgrind's memcheck, a build of the library alone with nothing
# but the compiler, the installation and the Debian package, the core and its
# tests cross built for aarch64 and big-endian s390x and run under qemu, and
# the fuzz targets. Prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
stage_names=()
stage_seconds=()
stage_started=0

begin_stage() {
  stage_started=$SECONDS
  stage_names+=("$1")
  echo
  echo "== $1"
}

end_stage() {
  stage_seconds+=($((SECONDS - stage_started)))
  echo "-- ${stage_names[-1]}: $((SECONDS - stage_started)) s"
}

summary() {
  echo
  echo "== stage times"
  for i in "${!stage_seconds[@]}"; do
    printf '%5d s  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
  done
  printf '%5d s  in all\n' "$SECONDS"
}
trap summary EXIT

begin_stage "set-up (missing packages)"
scripts/install-deps.sh
end_stage

begin_stage "release build, warnings as errors"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_WERROR=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
end_stage

begin_stage "AddressSanitizer and UndefinedBehaviorSanitizer build"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON \
  -DQEL_SANITIZE=address,undefined -DQEL_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
end_stage

begin_stage "ThreadSanitizer build of the core and its tests"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_WERROR=ON \
  -DQEL_SANITIZE=thread -DQEL_BUILD_APP=OFF -DQEL_BUILD_CLI=OFF -DQEL_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs"
end_stage

begin_stage "memcheck of the constant-time engines (valgrind)"
# The release build's probe, without sanitizers: every "conditional jump or
# move depends on uninitialised value(s)" or "use of uninitialised value" is
# an error and fails the stage.
valgrind --quiet --error-exitcode=1 build/release/tests/memcheck/qel_ct_memcheck
end_stage

begin_stage "the library alone: every option off, no package found"
cmake -S . -B build/core-only -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_WERROR=ON \
  -DQEL_BUILD_APP=OFF -DQEL_BUILD_CLI=OFF -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF \
  -DQEL_BUILD_FUZZ=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON --no-warn-unused-cli
cmake --build build/core-only -j "$jobs"
end_stage

begin_stage "install, example, licence lines and Debian package"
missing_spdx=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  while IFS= read -r file; do
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT' || missing_spdx+=("$file")
  done < <(git ls-files | grep -vE '(^|/)LICENSE$|\.(md|png|tsv|json)$|^fuzz/seeds/|^docs/figures/')
fi
if [ ${#missing_spdx[@]} -gt 0 ]; then
  echo "no SPDX-License-Identifier line at the top of: ${missing_spdx[*]}" >&2
  exit 1
fi
scripts/check-install.sh build/core-only
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DQEL_BUILD_TESTS=OFF -DQEL_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now"
cmake --build build/package -j "$jobs"
scripts/check-install.sh build/package --deb
end_stage

for arch in aarch64 s390x; do
  begin_stage "cross build for $arch, the core's tests under qemu-$arch"
  cmake -S . -B "build/cross-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_WERROR=ON \
    --toolchain "cmake/toolchains/$arch-linux-gnu.cmake" \
    -DQEL_BUILD_APP=OFF -DQEL_BUILD_CLI=OFF -DQEL_BUILD_BENCH=OFF
  cmake --build "build/cross-$arch" -j "$jobs"
  ctest --test-dir "build/cross-$arch" --output-on-failure -j "$jobs"
  end_stage
done

begin_stage "libFuzzer targets (clang), ${QEL_FUZZ_SECONDS:-45} s each"
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_BUILD_FUZZ=ON -DQEL_BUILD_APP=OFF -DQEL_BUILD_CLI=OFF -DQEL_BUILD_TESTS=OFF \
  -DQEL_BUILD_BENCH=OFF
cmake --build build/fuzz -j "$jobs"
for target in build/fuzz/fuzz/qel_fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "-- $name"
  "$target" -max_total_time="${QEL_FUZZ_SECONDS:-45}" -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 12
done
end_stage
