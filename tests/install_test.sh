#!/usr/bin/env bash
# The installed tree on its own: install the build into a temporary prefix,
# build the two embedding examples against that prefix only (the C host
# with pkg-config, the C++ host with find_package), run them and the
# installed wp4 on a sample, and check the Debian package.
#
#   install_test.sh BUILD_DIR SOURCE_DIR CC CXX
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2") cc=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib/*/pkgconfig | sed 's|/pkgconfig$||')
[ -n "$libdir" ] || fail "no LIBDIR/pkgconfig under the prefix"
for f in bin/wp4 include/wp4filter.h include/wp4host.hpp "$libdir/wp4filter/wp4filter.so" \
         "$libdir/libwp4host.so" "$libdir/cmake/wp4filter/wp4filterConfig.cmake" share/man/man1/wp4.1 \
         share/bash-completion/completions/wp4; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
soname=$(objdump -p "$prefix/$libdir/libwp4host.so" | awk '$1 == "SONAME" {print $2}')
[[ $soname =~ ^libwp4host\.so\.[0-9]+$ ]] || fail "kit SONAME is '$soname'"
[ -e "$prefix/$libdir/$soname" ] || fail "no $soname"

# The sources are copied out: nothing below reads the source tree's
# headers or libraries.
cp "$src/examples/minimal_host.c" "$src/examples/kit_host.cpp" "$src/examples/sample.wp4" "$work/"
sample=$work/sample.wp4

# The C host: pkg-config alone gives the header and the module's place.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
module=$(pkg-config --variable=module wp4filter)
[ -f "$module" ] || fail "pkg-config module=$module does not exist"
# shellcheck disable=SC2046
"$cc" -o "$work/minimal_host" "$work/minimal_host.c" $(pkg-config --cflags --libs wp4filter)
"$work/minimal_host" "$module" "$sample" > "$work/minimal.out"
"$build/examples/minimal_host" "$build/wp4filter.so" "$sample" > "$work/minimal.expected"
cmp "$work/minimal.out" "$work/minimal.expected" || fail "installed minimal_host differs"

# The C++ host: a CMake project that knows only the prefix.
cat > "$work/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(kit_host CXX)
find_package(wp4filter REQUIRED)
add_executable(kit_host kit_host.cpp)
target_link_libraries(kit_host PRIVATE wp4filter::wp4host)
file(WRITE ${CMAKE_BINARY_DIR}/module.txt ${WP4FILTER_MODULE})
CM
cmake -S "$work" -B "$work/kit" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$work/kit" >/dev/null
if grep -F -e "$src" -e "$build" "$work/kit/compile_commands.json"; then fail "the C++ host was built with a path into the source or build tree"; fi
[ "$(cat "$work/kit/module.txt")" -ef "$module" ] || fail "WP4FILTER_MODULE is $(cat "$work/kit/module.txt")"
"$build/examples/kit_host" "$sample" > "$work/kit.expected"
"$work/kit/kit_host" "$sample" > "$work/kit.out"
cmp "$work/kit.out" "$work/kit.expected" || fail "installed kit_host (built-in filter) differs"
"$work/kit/kit_host" "$sample" "$module" > "$work/kit.out"
cmp "$work/kit.out" "$work/kit.expected" || fail "installed kit_host (installed module) differs"
ldd "$work/kit/kit_host" | grep -F "$prefix/$libdir/$soname" >/dev/null || fail "kit_host does not use the installed $soname"  # grep reads all: under pipefail an early exit would fail ldd

# The installed command: built-in by default; --module NAME finds the
# installed module, from any directory.
"$build/cli/wp4" text "$sample" > "$work/text.expected"
(cd "$work" && mkdir -p elsewhere && cd elsewhere && "$prefix/bin/wp4" text "$sample") > "$work/text.out"
cmp "$work/text.out" "$work/text.expected" || fail "installed wp4 differs"
(cd "$work/elsewhere" && "$prefix/bin/wp4" text --module wp4filter.so "$sample") > "$work/text.out"
cmp "$work/text.out" "$work/text.expected" || fail "installed wp4 --module wp4filter.so differs"

# The Debian package: Depends computed by dpkg-shlibdeps, the same layout
# under /usr, and a clean install and purge in a scratch dpkg root (the
# maintainer scripts' ldconfig is a stub there, so this machine's cache
# is left alone).
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  (cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$work/deb" >/dev/null 2>&1) || fail "cpack -G DEB"
  deb=$(ls "$work"/deb/*.deb)
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *"libc6 (>="* && $depends == *libstdc++6* ]] || fail "Depends: '$depends'"
  dpkg-deb -c "$deb" | awk '{print $6}' > "$work/deb.list"
  for f in usr/bin/wp4 "usr/$libdir/wp4filter/wp4filter.so" "usr/$libdir/$soname" usr/include/wp4host.hpp \
           "usr/$libdir/pkgconfig/wp4filter.pc" "usr/$libdir/cmake/wp4filter/wp4filterConfig.cmake" \
           usr/share/man/man1/wp4.1 usr/share/bash-completion/completions/wp4; do
    grep -qx "./$f" "$work/deb.list" || fail "not in the package: $f"
  done
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$work/stub"
  touch "$root/var/lib/dpkg/status"
  printf '#!/bin/sh\nexit 0\n' > "$work/stub/ldconfig"
  chmod +x "$work/stub/ldconfig"
  dpkgr() { PATH=$work/stub:$PATH dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
              --log=/dev/null "$@" >/dev/null 2>&1; }
  dpkgr -i "$deb" || fail "dpkg -i"
  "$root/usr/bin/wp4" text "$sample" | cmp - "$work/text.expected" || fail "wp4 from the package differs"
  dpkgr --purge wp4filter || fail "dpkg --purge"
  left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/*')
  [ -z "$left" ] || fail "left after purge: $left"
else
  echo "dpkg-deb or dpkg-shlibdeps missing: the package is not checked"
fi
