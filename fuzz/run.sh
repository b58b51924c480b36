#!/usr/bin/env bash
# Runs every fuzz target built under build/fuzz (the fuzz preset) for a
# bounded time, all at once, and fails on the first finding.
#
#   fuzz/run.sh [SECONDS]      default 60 (or $FUZZ_SECONDS)
#   FUZZ_JOBS=N fuzz/run.sh    N processes per target (default 1)
#
# document and stream fuzz a third of SECONDS: from the seeds alone they
# reach within the first third nearly every edge they reach in the whole
# (document 598 to 604 edges after 20 s, 605 after 60; stream 220 and
# 220), where record, convert and http still find new edges to the end.
#
# Each target works on build/fuzz/corpus/<target>, started from the
# generated seeds and the kept findings of fuzz/regressions/<target>; the
# corpus grows from run to run. A finding is written to
# build/fuzz/findings/<target>-crash-...; keep it under fuzz/regressions/
# once it is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-${FUZZ_SECONDS:-60}}
jobs=${FUZZ_JOBS:-1}
bin=build/fuzz/fuzz
out=build/fuzz
rm -rf "$out/logs"
mkdir -p "$out/findings" "$out/logs"

pids=()
targets=()
times=()
for t in document record stream convert http; do
  [ -x "$bin/fuzz_$t" ] || continue
  case $t in
    document|stream) tsecs=$(( (secs + 2) / 3 )) ;;
    *) tsecs=$secs ;;
  esac
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  for src in "$bin/seeds/$t" "fuzz/regressions/$t"; do
    [ -d "$src" ] && find "$src" -type f ! -name '.*' -exec cp -n {} "$corpus/" \;
  done
  log="$out/logs/$t.log"
  if [ "$jobs" -gt 1 ]; then
    # Each job writes fuzz-N.log into the working directory: one per target.
    mkdir -p "$out/logs/$t"
    (cd "$out/logs/$t" && exec "../../../../$bin/fuzz_$t" -jobs="$jobs" -workers="$jobs" \
      -max_total_time="$tsecs" -max_len=8192 -timeout=20 \
      -artifact_prefix="../../findings/$t-" "../../corpus/$t") >"$log" 2>&1 &
  else
    "$bin/fuzz_$t" -max_total_time="$tsecs" -max_len=8192 -timeout=20 \
      -artifact_prefix="$out/findings/$t-" "$corpus" >"$log" 2>&1 &
  fi
  pids+=($!)
  targets+=("$t")
  times+=("$tsecs")
done
[ ${#pids[@]} -gt 0 ] || { echo "no fuzz targets under $bin: run 'cmake --workflow --preset fuzz' first" >&2; exit 1; }

status=0
for i in "${!pids[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    line=$(cat "$out/logs/$t.log" "$out/logs/$t"/fuzz-*.log 2>/dev/null | grep -E '^#[0-9]+' | tail -n 1 || true)
    echo "fuzz_$t: ${times[$i]}s, no finding. ${line}"
  else
    status=1
    echo "fuzz_$t: FINDING (see $out/logs/$t.log and $out/findings/)" >&2
    tail -n 40 "$out/logs/$t.log" "$out/logs/$t"/fuzz-*.log 2>/dev/null >&2 || true
  fi
done
exit $status
