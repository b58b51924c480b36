#!/bin/sh
# Runs the tests of the suite that write reports, with the reports kept,
# then validates every line they wrote against the schema in docs/report.md.
#   report_schema.sh WP4_TESTS SOURCE_DIR
# Exits 77 (skipped) without Debian's python3 and python3-jsonschema.
set -eu
[ -x /usr/bin/python3 ] || { echo "/usr/bin/python3 is missing: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
WP4_REPORT_DIR=$dir "$1" --gtest_filter='CliReport.*:CliCodePage.*' >"$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
/usr/bin/python3 "$2/tests/report_schema.py" "$2" "$dir"/*.jsonl
