#!/usr/bin/env bash
# What an installation takes: the Debian packages (their size and
# Installed-Size, as dpkg counts it) and the main files in them, from a
# release build (make all, or cmake --preset release && cmake --build).
#
#   bench/installed_sizes.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/release}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack --config CPackConfig.cmake -G DEB -B "$work" >/dev/null)
kb() { awk -v b="$1" 'BEGIN { printf "%.0f KB", b / 1024 }'; }
echo "| package | .deb | installed (dpkg) |"
echo "|---|---:|---:|"
for deb in "$work"/*.deb; do
  echo "| $(dpkg-deb -f "$deb" Package) | $(kb "$(stat -c %s "$deb")") | $(dpkg-deb -f "$deb" Installed-Size) KB |"
  dpkg-deb -x "$deb" "$work/root"
done
echo
echo "| file | in the package (stripped) | in the build tree |"
echo "|---|---:|---:|"
lib=$(cd "$work/root/usr" && ls -d lib/*/ | head -1)
for f in bin/wp4:cli/wp4 "${lib}libwp4host.so.1:host/libwp4host.so.1" "${lib}wp4filter/wp4filter.so:wp4filter.so"; do
  installed=$work/root/usr/${f%%:*} built=$build/${f##*:}
  echo "| ${f%%:*} | $(kb "$(stat -L -c %s "$installed")") | $(kb "$(stat -L -c %s "$built")") |"
done
