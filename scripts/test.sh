#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, then builds and runs the tests stage by stage and
# prints how long each stage took. Every stage's configuration, build and
# tests are the CMake presets of the same name (CMakePresets.json).
#
#   scripts/test.sh                 every default stage, in order
#   scripts/test.sh release tsan    only the stages named
#   scripts/test.sh --list          the stages, without building anything
#
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, bound the
# build's and the tests' parallelism (by default the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(format release asan-ubsan tsan memcheck core-only package cross-aarch64 cross-s390x fuzz)
# The stages run when none is named.
default_stages=(format release asan-ubsan tsan memcheck core-only package cross-aarch64 cross-s390x fuzz)
declare -A about=(
  [format]="the C++ sources as .clang-format lays them out (clang-format-14)"
  [release]="release build, warnings as errors, every test"
  [asan-ubsan]="AddressSanitizer and UndefinedBehaviorSanitizer build, every test"
  [tsan]="ThreadSanitizer build of the core and its tests"
  [memcheck]="the constant-time engines under valgrind's memcheck"
  [core-only]="the library alone (every option off, no package found), installed, the example against it"
  [package]="licence lines, the installed programs and the Debian package"
  [cross-aarch64]="cross build for aarch64, the core's tests under qemu-aarch64"
  [cross-s390x]="cross build for big-endian s390x, the core's tests under qemu-s390x"
  [fuzz]="libFuzzer targets (clang), ${QEL_FUZZ_SECONDS:-45} s each"
)

usage() {
  echo "usage: scripts/test.sh [--list | STAGE...]; the stages: ${stages[*]}"
}

is_default() {
  local stage
  for stage in "${default_stages[@]}"; do [ "$stage" = "$1" ] && return 0; done
  return 1
}

list_stages() {
  local stage note
  for stage in "${stages[@]}"; do
    note=''
    is_default "$stage" || note=' (only when named)'
    printf '%-14s %s%s\n' "$stage" "${about[$stage]}" "$note"
  done
}

chosen=()
for arg in "$@"; do
  case "$arg" in
    --list) list_stages; exit 0 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "test.sh: unknown option \"$arg\"" >&2; usage >&2; exit 2 ;;
    *)
      if [ -z "${about[$arg]+known}" ]; then
        echo "test.sh: unknown stage \"$arg\"" >&2
        usage >&2
        exit 2
      fi
      chosen+=("$arg")
      ;;
  esac
done
[ ${#chosen[@]} -gt 0 ] || chosen=("${default_stages[@]}")

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

stage_format() {
  git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    { echo "test.sh: format: not a git work tree, so no list of the tracked sources" >&2; return 1; }
  git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 clang-format-14 --dry-run -Werror
}

stage_release() { cmake --workflow --preset release; }
stage_asan_ubsan() { cmake --workflow --preset asan-ubsan; }
stage_tsan() { cmake --workflow --preset tsan; }
# Every "conditional jump or move depends on uninitialised value(s)" or "use
# of uninitialised value" is an error and fails the stage.
stage_memcheck() { cmake --workflow --preset memcheck; }

stage_core_only() {
  cmake --workflow --preset core-only
  scripts/check-install.sh build/core-only
}

stage_package() {
  local missing_spdx=() file
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    while IFS= read -r file; do
      head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT' || missing_spdx+=("$file")
    done < <(git ls-files | grep -vE '(^|/)LICENSE$|\.(md|png|tsv|json)$|^fuzz/seeds/|^docs/figures/')
  fi
  if [ ${#missing_spdx[@]} -gt 0 ]; then
    echo "no SPDX-License-Identifier line at the top of: ${missing_spdx[*]}" >&2
    return 1
  fi
  cmake --workflow --preset package
  scripts/check-install.sh build/package --deb
}

stage_cross_aarch64() { cmake --workflow --preset cross-aarch64; }
stage_cross_s390x() { cmake --workflow --preset cross-s390x; }

stage_fuzz() {
  local target name corpus seeds
  cmake --workflow --preset fuzz
  for target in build/fuzz/fuzz/qel_fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus="build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
    echo "-- $name"
    "$target" -max_total_time="${QEL_FUZZ_SECONDS:-45}" -print_final_stats=1 "$corpus" \
      "${seeds[@]}" 2>&1 | tail -n 12
  done
}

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
  if [ ${#stage_names[@]} -gt ${#stage_seconds[@]} ]; then
    printf '%5d s  %s: FAILED\n' "$((SECONDS - stage_started))" "${stage_names[-1]}"
  fi
  printf '%5d s  in all\n' "$SECONDS"
}
trap summary EXIT

begin_stage "set-up (missing packages)"
scripts/install-deps.sh
end_stage

for stage in "${chosen[@]}"; do
  begin_stage "$stage: ${about[$stage]}"
  "stage_${stage//-/_}"
  end_stage
done
