#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a configured and built tree into a fresh prefix, moves the tree
# elsewhere, and checks what lands there: every file that belongs to the
# parts built; the C++ example built and run against the installed CMake
# package and once more through pkg-config, and the archive linked into a
# shared library that is loaded with dlopen and run; the C example of
# docs/c.md built with its own cc line, and through the CMake package, and
# the known answers checked through the C interface by a C99 program, all
# against the installed libqel.so.0. With --deb it then builds the Debian
# packages (cpack -G DEB) and checks them: lintian reports no error, they
# hold the same files between them, their fields and relations are filled
# in, and the examples build and run against the unpacked packages.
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
  "$libdir/libqel_core.a" "$libdir/libqel.so" "$libdir/libqel.so.0" "$libdir/libqel.so.$version"
  "$libdir/cmake/qel/qelConfig.cmake" "$libdir/cmake/qel/qelConfigVersion.cmake"
  "$libdir/cmake/qel/qelTargets.cmake" "$libdir/pkgconfig/qel.pc" "$libdir/pkgconfig/libqel.pc"
  include/qel/version.hpp share/qel/cipher_kat.tsv
)
# Every public header of the source tree, and under include/ nothing else.
public_headers=(include/qel/version.hpp)
for header in include/qel/*.hpp include/qel/*.h; do
  [ -f "$header" ] && public_headers+=("$header")
done
expected+=("${public_headers[@]:1}")
# The Debian packages the build makes, each with its copyright file and
# changelog.
packages=(libqel0 libqel-dev)
if [ "$(cache QEL_BUILD_CLI)" = ON ]; then
  expected+=(bin/qel share/man/man1/qel.1.gz)
  packages+=(qel)
fi
if [ "$(cache QEL_BUILD_APP)" = ON ]; then
  expected+=(bin/qel-bench share/man/man1/qel-bench.1.gz share/applications/qel-bench.desktop
             share/icons/hicolor/32x32/apps/qel-bench.png
             share/icons/hicolor/scalable/apps/qel-bench.svg)
  packages+=(qel-bench)
fi
python_dir=$(cache QEL_PYTHON_INSTALL_DIR)
if [ -n "$python_dir" ]; then
  expected+=("$python_dir/qel/__init__.py")
  packages+=(python3-qel)
fi
for package in "${packages[@]}"; do
  expected+=("share/doc/$package/copyright" "share/doc/$package/changelog.gz")
done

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

# The C example of docs/c.md, and the line the page builds it with.
awk '/^```c$/ { inside = 1; next } /^```$/ { inside = 0 } inside' docs/c.md >"$work/example.c"
cc_line=$(sed -n '/^```sh$/,/^```$/{/^cc /p}' docs/c.md)
expected_c_output=$(sed -n '/^\$ \.\/example$/,/^```$/p' docs/c.md | sed '1d;$d' | head -n 2)
[ -s "$work/example.c" ] && [ -n "$cc_line" ] && [ -n "$expected_c_output" ] ||
  fail "docs/c.md has no C example, cc line or output"

# check_c PREFIX: the C example and the known answers against the C library
# under PREFIX.
check_c() {
  local prefix=$1 out=$work/c-$RANDOM output
  mkdir -p "$out"
  export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig LD_LIBRARY_PATH=$prefix/$libdir
  [ "$(pkg-config --variable=prefix libqel)" -ef "$prefix" ] ||
    fail "libqel.pc under $prefix names the prefix $(pkg-config --variable=prefix libqel)"
  cp "$work/example.c" "$out/example.c"
  (cd "$out" && bash -c "$cc_line") || fail "docs/c.md's line does not build the example: $cc_line"
  output=$("$out/example") || fail "the C example failed against $prefix: $output"
  [ "$(head -n 2 <<<"$output")" = "$expected_c_output" ] ||
    fail "the C example printed \"$output\", not what docs/c.md shows"
  grep -q "^qel $version, engine " <<<"$output" || fail "the C example reports another version: $output"
  echo "$output" | sed 's/^/  C example: /'
  # shellcheck disable=SC2046  # the flags are words
  cc -std=c99 -pedantic -Wall -Wextra -Werror tests/c/kat.c $(pkg-config --cflags --libs libqel) \
    -o "$out/kat"
  "$out/kat" "$prefix/share/qel/cipher_kat.tsv" >"$out/kat.txt" ||
    fail "the known answers through the C interface: $(grep -v ', 0 wrong' "$out/kat.txt")"
  echo "  known answers through qel.h: $(grep -c ', 0 wrong$' "$out/kat.txt") engines, none wrong"
  cmake -S tests/c/consumer -B "$out/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DQEL_C_SOURCE="$out/example.c" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -pedantic -Werror" >/dev/null
  [[ $(sed -n 's/^qel_DIR:PATH=//p' "$out/cmake/CMakeCache.txt") == "$prefix"/* ]] ||
    fail "the C program found qel outside $prefix"
  cmake --build "$out/cmake" >/dev/null
  [ "$("$out/cmake/qel_c_program" | head -n 2)" = "$expected_c_output" ] ||
    fail "the C example built through find_package(qel) printed something else"
  echo "  C example through find_package(qel): qel::qel"
  unset PKG_CONFIG_PATH LD_LIBRARY_PATH
}

echo "-- cmake --install $build into a fresh prefix"
cmake --install "$build" --prefix "$work/installed" >/dev/null
# Everything must work from wherever the tree is moved to.
prefix=$work/moved/elsewhere
mkdir -p "$work/moved"
mv "$work/installed" "$prefix"
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || fail "cmake --install did not install $file"
done
check_only_public_headers "$prefix"
echo "  all ${#expected[@]} files in place, the tree moved to $prefix, no header but the" \
  "${#public_headers[@]} public ones"

echo "-- the C interface, against the moved tree"
check_c "$prefix"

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
arch=$(dpkg --print-architecture)
deb() { echo "$build/${1}_${version}_$arch.deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
for package in "${packages[@]}"; do
  [ -f "$(deb "$package")" ] || fail "cpack made no $(deb "$package")"
  [ "$(field "$package" Package)" = "$package" ] || fail "$package is named $(field "$package" Package)"
  [ "$(field "$package" Version)" = "$version" ] || fail "$package has version $(field "$package" Version)"
  [ "$(field "$package" Maintainer)" = "The qel authors <authors@qel.invalid>" ] ||
    fail "$package's maintainer is $(field "$package" Maintainer)"
  [ "$(field "$package" Description | wc -l)" -gt 5 ] || fail "$package has no extended description"
  dpkg-deb -x "$(deb "$package")" "$work/deb"
  echo "  $package: depends on $(field "$package" Depends)"
done
shopt -s nullglob
made=("$build"/*_"$version"_"$arch".deb)
shopt -u nullglob
[ ${#made[@]} -eq ${#packages[@]} ] || fail "cpack made ${made[*]}, not the packages ${packages[*]}"
for file in "${expected[@]}"; do
  [ -f "$work/deb/usr/$file" ] || fail "no package holds /usr/$file"
done
check_only_public_headers "$work/deb/usr"
echo "  all ${#expected[@]} files in ${#packages[@]} packages, no header but the public ones"

# The relations: the library's dependencies computed, the development files
# tied to their library's version, the packages that take files from the
# single package before 0.5.0 break and replace it.
grep -q 'libc6' <<<"$(field libqel0 Depends)" || fail "libqel0's dependencies were not computed"
grep -qF "libqel0 (= $version)" <<<"$(field libqel-dev Depends)" ||
  fail "libqel-dev does not depend on libqel0 (= $version): $(field libqel-dev Depends)"
takers=(libqel-dev)
[[ " ${packages[*]} " == *" qel-bench "* ]] && takers+=(qel-bench)
for package in "${takers[@]}"; do
  for relation in Breaks Replaces; do
    [ "$(field "$package" "$relation")" = "qel (<< 0.5.0)" ] ||
      fail "$package: $relation is \"$(field "$package" "$relation")\", not \"qel (<< 0.5.0)\""
  done
done
dpkg-deb -e "$(deb libqel0)" "$work/control"
grep -qx "libqel 0 libqel0 (>= $version)" "$work/control/shlibs" || fail "libqel0's shlibs: $(cat "$work/control/shlibs")"
grep -q '^ qel_cipher_block@QEL_0 ' "$work/control/symbols" || fail "libqel0 has no symbols file"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "libqel0 has no ldconfig trigger"
if [[ " ${packages[*]} " == *" qel "* ]]; then
  [ "$("$work/deb/usr/bin/qel" --version)" = "qel $version" ] || fail "the packaged qel has another version"
fi
if [ -n "$python_dir" ]; then
  python=$(cache QEL_PYTHON)
  [ "$(cd "$work" && PYTHONPATH="$work/deb/usr/$python_dir" "$python" -c \
      'import qel; print(qel.__version__)')" = "$version" ] || fail "the packaged Python module qel does not import"
fi

echo "-- lintian"
for package in "${packages[@]}"; do
  lintian --display-info --pedantic "$(deb "$package")" | tee "$work/lintian-$package.txt" | sed 's/^/  /'
  ! grep -q '^E: ' "$work/lintian-$package.txt" || fail "lintian reports errors in $package"
  echo "  lintian, $package: no errors, $(grep -c '^W: ' "$work/lintian-$package.txt" || true) warnings"
done

echo "-- the examples against the unpacked packages"
check_example "$work/deb/usr"
check_c "$work/deb/usr"
