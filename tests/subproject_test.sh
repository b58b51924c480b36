#!/usr/bin/env bash
# wp4filter inside another project (tests/consumer): with FetchContent and
# with add_subdirectory it gives wp4filter::wp4host and wp4filter::module
# and makes none of its other targets (the consumer's configure fails if
# it does); a build builds the libraries alone; the consumer's CPack
# settings stand; the consumer's install holds only its own program, and
# with WP4_INSTALL=ON also the kit, the module and the headers.
#
#   subproject_test.sh SOURCE_DIR BUILD_DIR CXX
set -euo pipefail
src=$(realpath "$1") build=$(realpath "$2") cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
started=$SECONDS
# No build type: what is checked here (the targets made, the files built
# and installed, the consumer's output) is the same at any optimisation, and
# the kit compiles unoptimised in a fraction of the time.
configure() {  # dir options...
  local dir=$1; shift
  cmake -S "$src/tests/consumer" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" \
    -DWP4FILTER_SOURCE="$src" "$@" > "$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure $*"; }
}

configure "$work/sub" -DUSE_FETCHCONTENT=OFF
grep -q 'CPACK_PACKAGE_NAME "wp4-consumer"' "$work/sub/CPackConfig.cmake" || fail "add_subdirectory: the consumer's CPack name is gone"

configure "$work/fetch"
grep -q 'CPACK_PACKAGE_NAME "wp4-consumer"' "$work/fetch/CPackConfig.cmake" || fail "FetchContent: the consumer's CPack name is gone"
cmake --build "$work/fetch" -j "$(nproc)" > "$work/build.log" 2>&1 || { tail -30 "$work/build.log" >&2; fail "build"; }
built=$(cd "$work/fetch" && find . -type f \( -perm -u+x -o -name '*.a' -o -name '*.so*' \) -not -path '*/CMakeFiles/*' |
        sed 's|.*/||' | sort | tr '\n' ' ')
[[ $built =~ ^consumer\ libwp4host\.so\.[0-9.]+\ wp4filter\.so\ $ ]] || fail "built: $built"

sample=$src/examples/sample.wp4
module=$(cat "$work/fetch/module.txt")
"$build/examples/kit_host" "$sample" > "$work/expected"
"$work/fetch/consumer" "$sample" > "$work/out"
cmp "$work/out" "$work/expected" || fail "the consumer (built-in filter) differs"
"$work/fetch/consumer" "$sample" "$module" > "$work/out"
cmp "$work/out" "$work/expected" || fail "the consumer (the subproject's module) differs"

cmake --install "$work/fetch" --prefix "$work/prefix" > /dev/null
installed=$(cd "$work/prefix" && find . -not -type d | sort | tr '\n' ' ')
[ "$installed" = "./bin/consumer " ] || fail "the consumer's install holds: $installed"

configure "$work/fetch" -DWP4_INSTALL=ON
cmake --build "$work/fetch" -j "$(nproc)" > /dev/null
cmake --install "$work/fetch" --prefix "$work/asked" > /dev/null
# LIBDIR is the consumer's (GNUInstallDirs: lib, lib64 or lib/<multiarch>).
for f in include/wp4filter/wp4host.hpp libwp4host.so.1 wp4filter/wp4filter.so cmake/wp4filter/wp4filterConfig.cmake; do
  [ -n "$(cd "$work/asked" && find . -path "*/$f")" ] || fail "WP4_INSTALL=ON did not install $f"
done
[ ! -e "$work/asked/bin/wp4" ] || fail "WP4_INSTALL=ON installed the command"
echo "subproject: $((SECONDS - started)) s"
