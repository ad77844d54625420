#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a configured and built tree into a fresh prefix and checks what
# lands there: every file that belongs to the parts built, the example
# program built and run against the installed CMake package and once more
# through pkg-config, and the archive linked into a shared library that is
# loaded with dlopen and run. With --deb it then builds the Debian package
# (cpack -G DEB) and checks it: lintian reports no error, the package holds
# the same files, its fields are filled in, and the example builds and runs
# against the unpacked package.
set -euo pipefail
cd "$(dirname "$0")/.."

usage='usage: scripts/check-install.sh BUILD-DIR [--deb]'
build=${1:?$usage}
deb=false
case "${2:-}" in
  '') ;;
  --deb) deb=true ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
[ -f "$build/CMakeCache.txt" ] || { echo "check-install: $build is not a configured build" >&2; exit 2; }

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
libdir=$(cache CMAKE_INSTALL_LIBDIR)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-install: FAIL: $*" >&2
  exit 1
}

expected=(
  "$libdir/libqel_core.a"
  "$libdir/cmake/qel/qelConfig.cmake" "$libdir/cmake/qel/qelConfigVersion.cmake"
  "$libdir/cmake/qel/qelTargets.cmake" "$libdir/pkgconfig/qel.pc"
  include/qel/version.hpp share/qel/cipher_kat.tsv
  share/doc/qel/copyright share/doc/qel/changelog.gz
)
# Every public header of the source tree, and under include/ nothing else.
public_headers=(include/qel/version.hpp)
for header in include/qel/*.hpp include/qel/*.h; do
  [ -f "$header" ] && public_headers+=("$header")
done
expected+=("${public_headers[@]:1}")
if [ "$(cache QEL_BUILD_CLI)" = ON ]; then
  expected+=(bin/qel share/man/man1/qel.1.gz)
fi
if [ "$(cache QEL_BUILD_APP)" = ON ]; then
  expected+=(bin/qel-bench share/man/man1/qel-bench.1.gz share/applications/qel-bench.desktop
             share/icons/hicolor/32x32/apps/qel-bench.png
             share/icons/hicolor/scalable/apps/qel-bench.svg)
fi

# check_only_public_headers ROOT: no file under ROOT/include but the public
# headers.
check_only_public_headers() {
  local file
  while IFS= read -r file; do
    [[ " ${public_headers[*]} " == *" ${file#"$1/"} "* ]] ||
      fail "${file#"$1/"} is installed, but it is no public header"
  done < <(find "$1/include" -type f)
}

# check_example PREFIX: the example against the CMake package under PREFIX.
check_example() {
  local prefix=$1 out=$work/example-$RANDOM output
  cmake -S examples -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
  [[ $(sed -n 's/^qel_DIR:PATH=//p' "$out/CMakeCache.txt") == "$prefix"/* ]] ||
    fail "the example found qel outside $prefix"
  cmake --build "$out" >/dev/null
  output=$("$out/encrypt_decrypt") || fail "the example failed against $prefix: $output"
  grep -q "^qel $version, engine " <<<"$output" || fail "the example reports another version: $output"
  echo "$output" | sed 's/^/  example: /'
}

echo "-- cmake --install $build into a fresh prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "cmake --install did not install $file"
done
check_only_public_headers "$prefix"
echo "  all ${#expected[@]} files in place, and no header but the ${#public_headers[@]} public ones"

echo "-- the example, through find_package(qel)"
check_example "$prefix"

echo "-- the example, through pkg-config"
pc() { PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config "$@" qel; }
[ "$(pc --modversion)" = "$version" ] || fail "pkg-config says qel $(pc --modversion), not $version"
# shellcheck disable=SC2046  # the flags are words
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror examples/encrypt_decrypt.cpp $(pc --cflags --libs) \
  -o "$work/example_pc"
"$work/example_pc" | tail -n 1 | sed 's/^/  example: /'

echo "-- the archive inside a shared library, loaded with dlopen"
g++ -std=c++20 -shared -fPIC -O2 -Dmain=qel_example_main examples/encrypt_decrypt.cpp \
  $(pc --cflags --libs) -o "$work/libqel_example.so"
cat >"$work/load.cpp" <<'EOF'
#include <dlfcn.h>
#include <cstdio>
int main(int, char** argv) {
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto* run = reinterpret_cast<int (*)()>(dlsym(library, "_Z16qel_example_mainv"));
    return run == nullptr ? 1 : run();
}
EOF
g++ "$work/load.cpp" -o "$work/load" -ldl
"$work/load" "$work/libqel_example.so" | tail -n 1 | sed 's/^/  loaded: /'

$deb || exit 0

echo "-- cpack -G DEB"
(cd "$build" && cpack -G DEB >/dev/null)
package=$build/qel_${version}_$(dpkg --print-architecture).deb
[ -f "$package" ] || fail "cpack made no $package"
field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = qel ] || fail "the package is named $(field Package)"
[ "$(field Version)" = "$version" ] || fail "the package has version $(field Version)"
[ "$(field Maintainer)" = "The qel authors <authors@qel.invalid>" ] ||
  fail "the package's maintainer is $(field Maintainer)"
grep -q 'libc6' <<<"$(field Depends)" || fail "the package's dependencies were not computed: $(field Depends)"
[ "$(field Description | wc -l)" -gt 5 ] || fail "the package has no extended description"
dpkg-deb -x "$package" "$work/deb"
for file in "${expected[@]}"; do
  [ -f "$work/deb/usr/$file" ] || fail "the package lacks /usr/$file"
done
check_only_public_headers "$work/deb/usr"
echo "  $package: all ${#expected[@]} files, depends on $(field Depends)"
if [ "$(cache QEL_BUILD_CLI)" = ON ]; then
  [ "$("$work/deb/usr/bin/qel" --version)" = "qel $version" ] || fail "the packaged qel has another version"
fi

echo "-- lintian"
lintian --display-info --pedantic "$package" | tee "$work/lintian.txt" | sed 's/^/  /'
! grep -q '^E: ' "$work/lintian.txt" || fail "lintian reports errors"
echo "  lintian: no errors, $(grep -c '^W: ' "$work/lintian.txt" || true) warnings"

echo "-- the example against the unpacked package"
check_example "$work/deb/usr"
