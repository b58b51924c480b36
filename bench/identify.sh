#!/usr/bin/env bash
# The identifier's figures for docs/identify.md: recall on WordPerfect 4
# documents and false positives on every regular file under the given
# directories (default /usr/share and /usr/lib) plus built files of the
# formats confused with it; then, where file(1) is installed, how many of
# the same files the rule in magic/wp4.magic matches. --list prints each
# file called wp4 or uncertain (other than plain text).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target wp4_identify_corpus >/dev/null
list=()
if [ "${1:-}" = --list ]; then list=(--list); shift; fi
[ $# -gt 0 ] || set -- /usr/share /usr/lib
built=$(mktemp -d)
trap 'rm -rf "$built"' EXIT
build/bench/bench/wp4_identify_corpus "${list[@]}" --write-built "$built" "$@"
if command -v file >/dev/null; then
  echo
  echo "magic/wp4.magic (file -m), files matched:"
  for set in "$@" "$built"; do
    total=$(find "$set" -type f | wc -l)
    hits=$(find "$set" -type f -print0 | xargs -0 -r -n 400 -P "$(nproc)" file -N -m magic/wp4.magic 2>/dev/null |
           grep -c 'WordPerfect 4' || true)
    name=$set; [ "$set" = "$built" ] && name="built files"
    echo "  $name: $hits of $total"
  done
  for f in examples/*.wp4; do echo "  $(file -m magic/wp4.magic "$f")"; done
fi
