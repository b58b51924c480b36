#!/usr/bin/env bash
# The installed tree on its own: install the build into a temporary prefix,
# build the installed embedding examples against that prefix only (the C
# host with pkg-config's C-only entry, the C++ host with find_package and
# with pkg-config), run them and the installed wp4 on a sample; then the
# Debian packages: lintian, their contents, a clean install and purge in a
# scratch dpkg root, and where CI runs as root the packages installed into
# the system for real: run, man, remove, purge, nothing left.
#
#   install_test.sh BUILD_DIR SOURCE_DIR CC CXX
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2") cc=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
headers=(wp4filter.h wp4host.hpp wp4structure.hpp wp4layout.hpp)
packages=(wp4 libwp4host-dev libwp4host1)
started=$SECONDS

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib/*/pkgconfig | sed 's|/pkgconfig$||')
[ -n "$libdir" ] || fail "no LIBDIR/pkgconfig under the prefix"
docdir=share/doc/wp4filter
for f in bin/wp4 "$libdir/wp4filter/wp4filter.so" "$libdir/libwp4host.so" \
         "$libdir/cmake/wp4filter/wp4filterConfig.cmake" "$libdir/pkgconfig/wp4filter.pc" \
         "$libdir/pkgconfig/wp4filter-module.pc" share/man/man1/wp4.1.gz share/bash-completion/completions/wp4 \
         $docdir/README.md $docdir/examples/minimal_host.c $docdir/examples/kit_host.cpp $docdir/examples/sample.wp4; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done
for h in "${headers[@]}"; do
  [ -f "$prefix/include/wp4filter/$h" ] || fail "not installed: include/wp4filter/$h"
  [ -f "$prefix/include/$h" ] || fail "not installed: include/$h (the old flat name)"
done
# What belongs to the Debian packages alone is not in a plain install.
[ ! -e "$prefix/share/doc/libwp4host1" ] || fail "a plain install has the packages' share/doc/libwp4host1"
soname=$(objdump -p "$prefix/$libdir/libwp4host.so" | awk '$1 == "SONAME" {print $2}')
[[ $soname =~ ^libwp4host\.so\.[0-9]+$ ]] || fail "kit SONAME is '$soname'"
[ -e "$prefix/$libdir/$soname" ] || fail "no $soname"

# Every installed header compiles on its own against the prefix alone (so
# none includes a file that is not installed), at its new place and at its
# old flat name.
for h in "${headers[@]}"; do
  for name in "wp4filter/$h" "$h"; do
    echo "#include <$name>" | "$cxx" -x c++ -std=c++17 -fsyntax-only -I"$prefix/include" - ||
      fail "<$name> does not compile against the installed tree alone"
  done
done

# The examples as installed: nothing below reads the source tree's headers
# or libraries.
examples=$prefix/$docdir/examples
sample=$examples/sample.wp4

# pkg-config: canonical paths (the files themselves, no "..").
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
module=$(pkg-config --variable=module wp4filter-module)
[ "$module" = "$prefix/$libdir/wp4filter/wp4filter.so" ] || fail "pkg-config module=$module"
[ "$(pkg-config --variable=module wp4filter)" = "$module" ] || fail "wp4filter.pc names another module"
cflags=$(pkg-config --cflags wp4filter-module)
[ "${cflags% }" = "-I$prefix/include" ] || fail "cflags: $cflags"
[ "$(pkg-config --variable=libdir wp4filter)" = "$prefix/$libdir" ] || fail "libdir: $(pkg-config --variable=libdir wp4filter)"

# The C host: the C-only entry gives the header and libdl, nothing of C++.
# shellcheck disable=SC2046
"$cc" -std=c11 -pedantic -Werror -o "$work/minimal_host" "$examples/minimal_host.c" $(pkg-config --cflags --libs wp4filter-module)
if ldd "$work/minimal_host" | grep -E 'libwp4host|libstdc\+\+' >/dev/null; then fail "minimal_host links C++"; fi
"$work/minimal_host" "$module" "$sample" > "$work/minimal.out"
"$build/examples/minimal_host" "$build/wp4filter.so" "$sample" > "$work/minimal.expected"
cmp "$work/minimal.out" "$work/minimal.expected" || fail "installed minimal_host differs"

# The C++ host with pkg-config, in a custom prefix: the kit found by the
# rpath the README gives.
"$build/examples/kit_host" "$sample" > "$work/kit.expected"
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/kit_host_pc" "$examples/kit_host.cpp" $(pkg-config --cflags --libs wp4filter) \
  -Wl,-rpath,"$(pkg-config --variable=libdir wp4filter)"
"$work/kit_host_pc" "$sample" > "$work/kit.out"
cmp "$work/kit.out" "$work/kit.expected" || fail "kit_host built with pkg-config differs"

# The C++ host: a CMake project that knows only the prefix.
mkdir "$work/kitsrc"
cp "$examples/kit_host.cpp" "$work/kitsrc/"
cat > "$work/kitsrc/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(kit_host CXX)
find_package(wp4filter REQUIRED)
add_executable(kit_host kit_host.cpp)
target_link_libraries(kit_host PRIVATE wp4filter::wp4host)
file(WRITE ${CMAKE_BINARY_DIR}/module.txt ${WP4FILTER_MODULE})
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/module-target.txt CONTENT $<TARGET_FILE:wp4filter::module>)
CM
cmake -S "$work/kitsrc" -B "$work/kit" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$work/kit" >/dev/null
if grep -F -e "$src" -e "$build" "$work/kit/compile_commands.json"; then fail "the C++ host was built with a path into the source or build tree"; fi
[ "$(cat "$work/kit/module.txt")" -ef "$module" ] || fail "WP4FILTER_MODULE is $(cat "$work/kit/module.txt")"
[ "$(cat "$work/kit/module-target.txt")" -ef "$module" ] || fail "wp4filter::module is $(cat "$work/kit/module-target.txt")"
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
echo "installed tree: $((SECONDS - started)) s"

# The Debian packages.
if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "dpkg-deb or dpkg-shlibdeps missing: the packages are not checked"
  exit 0
fi
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$work/deb" >/dev/null 2>&1) || fail "cpack -G DEB"
deb() { ls "$work"/deb/"$1"_*.deb; }
for p in "${packages[@]}"; do deb "$p" >/dev/null || fail "no package $p"; done
echo "cpack: $((SECONDS - started)) s"

# lintian: no error and no warning (.ci/deps ci installs it).
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$work"/deb/*.deb 2>&1 | grep -v 'running with root privileges' || true
  lintian --fail-on error,warning "$work"/deb/*.deb >/dev/null 2>&1 || fail "lintian reports errors or warnings"
  echo "lintian: $((SECONDS - started)) s"
else
  echo "lintian missing: the packages are not linted (apt-get install lintian)"
fi

# What each package holds and needs.
depends=$(dpkg-deb -f "$(deb wp4)" Depends)
[[ $depends == *"libc6 (>="* && $depends == *libstdc++6* ]] || fail "wp4 Depends: '$depends'"
[[ $(dpkg-deb -f "$(deb libwp4host-dev)" Depends) == "libwp4host1 (= "* ]] || fail "libwp4host-dev does not depend on libwp4host1"
dpkg-deb --ctrl-tarfile "$(deb libwp4host1)" | tar -t | grep -qx './triggers' || fail "libwp4host1 has no ldconfig trigger"
for p in "${packages[@]}"; do dpkg-deb -c "$(deb "$p")" | awk '{print $6}' > "$work/$p.list"; done
in_package() {  # package file...
  local p=$1; shift
  for f in "$@"; do grep -qx "./$f" "$work/$p.list" || fail "not in $p: $f"; done
}
in_package wp4 usr/bin/wp4 usr/share/man/man1/wp4.1.gz usr/share/bash-completion/completions/wp4
in_package libwp4host1 "usr/$libdir/wp4filter/wp4filter.so" "usr/$libdir/$soname"
in_package libwp4host-dev usr/include/wp4filter/wp4host.hpp "usr/$libdir/libwp4host.so" \
  "usr/$libdir/pkgconfig/wp4filter.pc" "usr/$libdir/pkgconfig/wp4filter-module.pc" \
  "usr/$libdir/cmake/wp4filter/wp4filterConfig.cmake" usr/share/doc/wp4filter/examples/minimal_host.c
for p in "${packages[@]}"; do in_package "$p" "usr/share/doc/$p/copyright" "usr/share/doc/$p/changelog.gz"; done
# Stripped: no debugging sections.
dpkg-deb -x "$(deb wp4)" "$work/x"
dpkg-deb -x "$(deb libwp4host1)" "$work/x"
for f in "$work/x/usr/bin/wp4" "$work/x/usr/$libdir/$soname" "$work/x/usr/$libdir/wp4filter/wp4filter.so"; do
  if readelf -S "$f" | grep -q '\.debug_'; then fail "not stripped: $f"; fi
done

# A clean install and purge in a scratch dpkg root, as any user (the
# maintainer scripts and triggers of this machine's packages are not run).
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$work/stub"
touch "$root/var/lib/dpkg/status"
printf '#!/bin/sh\nexit 0\n' > "$work/stub/ldconfig"
chmod +x "$work/stub/ldconfig"
dpkgr() { PATH=$work/stub:$PATH dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
            --log=/dev/null "$@" >/dev/null 2>&1; }
dpkgr -i "$work"/deb/*.deb || fail "dpkg -i"
"$root/usr/bin/wp4" text "$sample" | cmp - "$work/text.expected" || fail "wp4 from the package differs"
dpkgr --purge "${packages[@]}" || fail "dpkg --purge"
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/*')
[ -z "$left" ] || fail "left after purge: $left"
echo "packages in a scratch root: $((SECONDS - started)) s"

# Into the system itself: only in CI as root (CI=true), never on a
# developer's machine, one run at a time (the lock), and never over
# packages of these names that were installed otherwise.
if [ "$(id -u)" != 0 ] || [ "${CI:-}" != true ]; then
  echo "not CI as root: the packages are not installed into this system (CI=true, as root, does it)"
  exit 0
fi
exec 9> /var/lock/wp4filter-install-test.lock
flock -w 900 9 || fail "another install test holds /var/lock/wp4filter-install-test.lock"
# dpkg's state of a package: installed, config-files, not-installed, ...
state() { dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null || echo not-installed; }
for p in "${packages[@]}"; do
  if [ "$(state "$p")" != not-installed ]; then
    echo "$p is on this system already ($(state "$p")): the packages are not installed over it"
    exit 0
  fi
done
apt_() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@" >"$work/apt.log" 2>&1 ||
           { cat "$work/apt.log" >&2; fail "apt-get $*"; }; }
apt_ install --no-install-recommends "$work"/deb/*.deb
# Whatever fails from here, the packages go again.
trap 'apt-get -y -q -o DPkg::Lock::Timeout=600 purge "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
dpkg-query -L "${packages[@]}" | sort -u > "$work/installed.list"
/usr/bin/wp4 text "$sample" | cmp - "$work/text.expected" || fail "the installed wp4 differs"
[ "$(man -w wp4)" = /usr/share/man/man1/wp4.1.gz ] || fail "man -w wp4: $(man -w wp4)"
page=$(MANWIDTH=80 man -P cat wp4 2>/dev/null) || fail "man wp4 failed"
[[ $(tr -s ' \n' '  ' <<< "$page") == *'wp4 - convert WordPerfect 4 documents'* ]] ||
  fail "man wp4 does not show the page: ${page:0:300}"
ldconfig -p | grep -F "$soname" >/dev/null || fail "the trigger left $soname out of the linker cache"
# A host built against the system's kit: nothing but the package's names.
# shellcheck disable=SC2046
"$cxx" -std=c++17 -o "$work/kit_host_sys" "$examples/kit_host.cpp" $(PKG_CONFIG_PATH= pkg-config --cflags --libs wp4filter)
"$work/kit_host_sys" "$sample" /usr/"$libdir"/wp4filter/wp4filter.so | cmp - "$work/kit.expected" ||
  fail "kit_host against the system's kit differs"
apt_ remove "${packages[@]}"
[ ! -e /usr/bin/wp4 ] && [ ! -e "/usr/$libdir/$soname" ] || fail "files left after remove"
# dpkg itself has no lock timeout: waited for here, while another apt-get
# or dpkg holds the lock.
dpkg_() {
  local i
  for i in $(seq 300); do
    dpkg "$@" >"$work/dpkg.log" 2>&1 && return 0
    grep -q 'lock' "$work/dpkg.log" || break
    sleep 1
  done
  cat "$work/dpkg.log" >&2
  fail "dpkg $*"
}
dpkg_ --purge "${packages[@]}"
for p in "${packages[@]}"; do
  [ "$(state "$p")" = not-installed ] || fail "$p left after purge: $(state "$p")"
done
while read -r f; do
  [ -d "$f" ] && continue  # directories the system has besides
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "left after purge: $f"
done < "$work/installed.list"
for d in /usr/include/wp4filter "/usr/$libdir/wp4filter" "/usr/$libdir/cmake/wp4filter" /usr/share/doc/wp4filter; do
  [ ! -e "$d" ] || fail "left after purge: $d"
done
if ldconfig -p | grep -F "$soname" >/dev/null; then fail "$soname is still in the linker cache"; fi
trap 'rm -rf "$work"' EXIT
echo "packages installed into the system and purged: $((SECONDS - started)) s"
