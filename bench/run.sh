#!/usr/bin/env bash
# Runs every benchmark and prints one table.
#
#   bench/run.sh            the full run (documents of 1, 10, 100 and 200 MB)
#   bench/run.sh --quick    a short run (1 and 10 MB, 1,000 batch documents)
#
# Builds with the bench preset (build/bench), generates the documents into
# build/bench/docs (never committed), then measures:
#   - decode throughput against the floor of the interface, per kind and size
#     (wp4_decode_bench, Google Benchmark, documents in memory);
#   - wp4 text and wp4 html end to end on the 100 MB letter to /dev/null,
#     with peak resident memory, against cat of the same file;
#   - batch conversion of 10,000 small documents with -j 1 and -j N.
# Every ratio in the table compares measurements of this one run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
docs=$build/docs
quick=0
[ "${1:-}" = "--quick" ] && quick=1

if [ $quick = 1 ]; then
  sizes=(1M 10M); e2e_size=10M; batch_count=1000; reps=3
else
  sizes=(1M 10M 100M 200M); e2e_size=100M; batch_count=10000; reps=5
fi
kinds=(letter codes subdocs)
cores=$(nproc)

say() { echo "== $*" >&2; }

# --- build ---------------------------------------------------------------
if [ ! -f /usr/include/benchmark/benchmark.h ] && [ "$(id -u)" = 0 ]; then
  say "installing libbenchmark-dev"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libbenchmark-dev >/dev/null
fi
say "building (preset bench)"
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
gendoc=$build/bench/wp4_gendoc
decode=$build/bench/wp4_decode_bench
wp4=$build/cli/wp4

# --- documents -----------------------------------------------------------
# Regenerated only when missing or older than the generator.
mkdir -p "$docs"
gen() {  # kind size
  local f=$docs/$1-$2.wp4
  if [ ! -f "$f" ] || [ "$gendoc" -nt "$f" ]; then "$gendoc" "$1" "$2" "$f"; fi
}
say "generating documents"
for k in "${kinds[@]}"; do for s in "${sizes[@]}"; do gen "$k" "$s"; done; done
gen letter 1M
gen letter "$e2e_size"
gen subdocs "$e2e_size"
batch=$docs/batch-$batch_count
if [ ! -d "$batch" ] || [ "$gendoc" -nt "$batch" ]; then
  rm -rf "$batch" && mkdir -p "$batch"
  "$gendoc" batch "$batch_count" 8K "$batch"
fi

# --- decoder against the floor ---------------------------------------------
say "decoder and floor (best of $reps interleaved repetitions)"
table=$build/decode.tsv
files=()
for k in "${kinds[@]}"; do for s in "${sizes[@]}"; do files+=("$docs/$k-$s.wp4"); done; done
"$decode" --benchmark_repetitions=$reps --benchmark_enable_random_interleaving=true \
  --table="$table" "${files[@]}" >&2

# --- end to end --------------------------------------------------------------
# best of three wall times, and the peak resident memory of that run
timing=$build/timing.txt
timed() {  # command... ; prints "seconds maxrss_kb"
  local best="" rss="" t m
  for _ in 1 2 3; do
    /usr/bin/time -o "$timing" -f '%e %M' "$@" >/dev/null 2>&1 || true
    read -r t m < <(tail -1 "$timing")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; rss=$m; fi
  done
  echo "$best $rss"
}
mbs() { awk -v b="$1" -v t="$2" 'BEGIN{ if (t<=0) t=0.005; printf "%.1f", b/1e6/t }'; }

e2e=$docs/letter-$e2e_size.wp4
bytes=$(stat -c %s "$e2e")
cat "$e2e" >/dev/null  # into the page cache
have_text=0; have_html=0; have_batch=0
"$wp4" text --help >/dev/null 2>&1 && have_text=1
"$wp4" html --help >/dev/null 2>&1 && have_html=1
"$wp4" --help 2>&1 | grep -q -- '-j N' && have_batch=1

say "end to end on letter-$e2e_size"
read -r cat_t cat_rss < <(timed cat "$e2e")
if [ $have_text = 1 ]; then
  read -r text_t text_rss < <(timed "$wp4" text "$e2e")
  read -r _ text_rss_small < <(timed "$wp4" text "$docs/letter-1M.wp4")
  read -r _ text_rss_subdocs < <(timed "$wp4" text "$docs/subdocs-$e2e_size.wp4")
fi
if [ $have_html = 1 ]; then
  read -r html_t html_rss < <(timed "$wp4" html "$e2e")
fi

if [ $have_batch = 1 ]; then
  say "batch: $batch_count documents, -j 1 and -j $cores"
  out=$build/batch-out
  batch_bytes=$(du -sb "$batch" | cut -f1)
  cat "$batch"/* >/dev/null
  rm -rf "$out"; read -r j1_t _ < <(timed "$wp4" text --no-progress -r "$batch" -o "$out" -j 1)
  rm -rf "$out"; read -r jn_t _ < <(timed "$wp4" text --no-progress -r "$batch" -o "$out" -j "$cores")
  rm -rf "$out"
fi

# --- the table ---------------------------------------------------------------
decoder_mbs() {  # name -> decoder MB/s from the tsv
  awk -F'\t' -v n="$1" '$1==n {print $4}' "$table"
}
ok() {  # value op target
  awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN{ r = (op==">=") ? v>=t : v<t; print r ? "yes" : "NO" }'
}

echo
echo "wp4filter benchmarks: $(date -u +%Y-%m-%d), $cores cores (nproc), $(uname -m)"
echo
printf '%-34s %12s %12s %8s %10s %5s\n' "measurement" "MB/s" "floor MB/s" "ratio" "target" "met"
printf '%-34s %12s %12s %8s %10s %5s\n' "----------------------------------" "------------" "------------" "--------" "----------" "-----"
while IFS=$'\t' read -r name _ floor dec stops; do
  r=$(awk -v a="$dec" -v b="$floor" 'BEGIN{printf "%.2f", (b>0 ? a/b : 0)}')
  target=0.5; [ "${name%%-*}" = letter ] && target=0.85
  printf '%-34s %12s %12s %8s %10s %5s\n' "decoder $name" "$dec" "$floor" "$r" ">= $target" "$(ok "$r" ">=" "$target")"
  printf '%-34s %12s %12s %8s %10s %5s\n' "  stops at every break $name" "$stops" "" "" "" ""
done < "$table"
# linear cost: the largest document decodes as fast as the smallest
first=${sizes[0]}; last=${sizes[${#sizes[@]}-1]}
for k in "${kinds[@]}"; do
  a=$(decoder_mbs "$k-$first"); b=$(decoder_mbs "$k-$last")
  r=$(awk -v a="$a" -v b="$b" 'BEGIN{printf "%.2f", (a>0 ? b/a : 0)}')
  printf '%-34s %12s %12s %8s %10s %5s\n' "linear: $k $last vs $first" "$b" "$a" "$r" "~ 1" "$(ok "$r" ">=" 0.9)"
done
dec=$(decoder_mbs "letter-$e2e_size")
if [ -z "$dec" ]; then dec=0; fi
printf '%-34s %12s %12s %8s %10s %5s\n' "cat letter-$e2e_size (I/O floor)" "$(mbs "$bytes" "$cat_t")" "" "" "" ""
if [ $have_text = 1 ]; then
  t=$(mbs "$bytes" "$text_t"); r=$(awk -v a="$t" -v b="$dec" 'BEGIN{printf "%.2f", (b>0 ? a/b : 0)}')
  printf '%-34s %12s %12s %8s %10s %5s\n' "wp4 text letter-$e2e_size / decoder" "$t" "$dec" "$r" ">= 0.6" "$(ok "$r" ">=" 0.6)"
  for pair in "letter-1M:$text_rss_small" "letter-$e2e_size:$text_rss" "subdocs-$e2e_size:$text_rss_subdocs"; do
    kb=${pair#*:}
    mb=$(awk -v k="$kb" 'BEGIN{printf "%.1f", k/1024}')
    printf '%-34s %12s %12s %8s %10s %5s\n' "  peak RSS MB, ${pair%%:*}" "$mb" "" "" "< 8" "$(ok "$mb" "<" 8)"
  done
else
  printf '%-34s %12s\n' "wp4 text" "(not built)"
fi
if [ $have_html = 1 ]; then
  t=$(mbs "$bytes" "$html_t"); r=$(awk -v a="$t" -v b="$dec" 'BEGIN{printf "%.2f", (b>0 ? a/b : 0)}')
  mb=$(awk -v k="$html_rss" 'BEGIN{printf "%.1f", k/1024}')
  printf '%-34s %12s %12s %8s %10s %5s\n' "wp4 html letter-$e2e_size / decoder" "$t" "$dec" "$r" ">= 0.4" "$(ok "$r" ">=" 0.4)"
  printf '%-34s %12s\n' "  peak RSS MB" "$mb"
else
  printf '%-34s %12s\n' "wp4 html" "(not built)"
fi
if [ $have_batch = 1 ]; then
  s=$(awk -v a="$j1_t" -v b="$jn_t" 'BEGIN{printf "%.2f", (b>0 ? a/b : 0)}')
  eff=$(awk -v s="$s" -v n="$cores" 'BEGIN{printf "%.2f", s/n}')
  printf '%-34s %12s %12s %8s %10s %5s\n' "batch $batch_count docs -j 1 (s)" "$j1_t" "" "" "" ""
  printf '%-34s %12s %12s %8s %10s %5s\n' "batch -j $cores (s), speed-up" "$jn_t" "" "$s" ">= $(awk -v n="$cores" 'BEGIN{printf "%.1f", 0.8*n}')" "$(ok "$eff" ">=" 0.8)"
  printf '%-34s %12s\n' "  batch MB/s at -j $cores" "$(mbs "$batch_bytes" "$jn_t")"
else
  printf '%-34s %12s\n' "batch" "(not built)"
fi
