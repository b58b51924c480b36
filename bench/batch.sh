#!/usr/bin/env bash
# A batch of small documents at every number of jobs, against the file
# system's floor, and against xargs -P running one converter per file.
#
#   bench/batch.sh [COUNT]     COUNT documents of 8 KB (default 5000)
#
# Builds with the bench preset (build/bench) unless WP4 names a wp4 to
# measure (WP4=/path/to/wp4 bench/batch.sh: an older build, say). Generates
# the documents with wp4_gendoc into build/bench/docs (never committed): in
# one directory, and 100 to a directory. For each layout and each -j of 1,
# 2, 4, 8 and nproc: `wp4 text -r DIR -o OUT -j N` and wp4_fs_floor (the
# same reads, writes and renames with no conversion), best of REPS (5) wall
# times, the output tree removed before each run and outside its time; and,
# for what it is worth, wp4_fs_floor --link (unnamed files linked into
# place, as wp4 makes an output that does not exist yet).
# Then the time of one small document (`wp4 text DOC -o OUT`, best of 20),
# and, where Debian's wpd2text (libwpd-tools) is installed, `xargs -P N
# wpd2text` over the first 1,000 documents, one process per file, output to
# /dev/null, at -P 1 and -P nproc.
#
# First, how many cores the machine gives now (N copies of one CPU-bound
# conversion at once against one alone).
#
# Targets: -j 8 at least 5 times -j 1, the largest -j no slower than -j 8,
# every -j within 2 times the floor at the same -j.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
docs=$build/docs
count=${1:-5000}
reps=${REPS:-5}
cores=$(nproc)
if [ -z "${WP4:-}" ]; then
  (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
  WP4=$build/cli/wp4
fi
gendoc=$build/bench/wp4_gendoc
fsfloor=$build/bench/wp4_fs_floor
[ -x "$gendoc" ] && [ -x "$fsfloor" ] || { echo "batch.sh: build the bench preset first" >&2; exit 2; }

flat=$docs/batch8k-$count
tree=$docs/tree8k-$count
mkdir -p "$docs"
for d in "$flat" "$tree"; do
  if [ ! -d "$d" ] || [ "$gendoc" -nt "$d" ]; then
    rm -rf "$d" && mkdir -p "$d"
    if [ "$d" = "$flat" ]; then "$gendoc" batch "$count" 8K "$d"; else "$gendoc" batch "$count" 8K "$d" 100; fi
  fi
done
find "$flat" "$tree" -type f -exec cat {} + >/dev/null  # into the page cache
out=$build/batch-out

now() { date +%s.%N; }
best() {  # command... -> the best wall time of $reps, OUT removed before each
  local b="" s0 s1 t
  for _ in $(seq "$reps"); do
    rm -rf "$out"
    s0=$(now); "$@" >/dev/null 2>&1 || true; s1=$(now)
    t=$(awk -v a="$s0" -v b="$s1" 'BEGIN{printf "%.3f", b-a}')
    if [ -z "$b" ] || awk -v a="$t" -v b="$b" 'BEGIN{exit !(a<b)}'; then b=$t; fi
  done
  rm -rf "$out"
  echo "$b"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", (b>0 ? a/b : 0)}'; }
ok() { awk -v v="$1" -v t="$3" -v op="$2" 'BEGIN{ r = (op==">=") ? v>=t : v<=t; print r ? "yes" : "NO" }'; }

# How many cores the machine really gives a CPU-bound conversion now: N
# copies of wp4 text on a 1 MB letter at once against one alone. On a
# shared machine the speed-ups below are bounded by this.
probe=$docs/letter-1M.wp4
[ -f "$probe" ] && [ "$probe" -nt "$gendoc" ] || "$gendoc" letter 1M "$probe"
one() { for _ in 1 2 3 4 5; do "$WP4" text "$probe" >/dev/null; done; }
s0=$(now); one; s1=$(now)
for _ in $(seq "$cores"); do one & done; wait; s2=$(now)
effective=$(awk -v a="$s0" -v b="$s1" -v c="$s2" -v n="$cores" 'BEGIN{printf "%.1f", n*(b-a)/(c-b)}')

jobs=(1 2 4 8)
[ "$cores" -gt 8 ] && jobs+=("$cores")
echo "wp4 batch benchmark: $(date -u '+%Y-%m-%d %H:%M UTC'), $count documents of 8 KB, $cores cores (nproc),"
echo "load average at start $(cut -d' ' -f1-3 /proc/loadavg); effective cores $effective; best of $reps; $WP4"
for layout in flat tree; do
  dir=$flat; name="one directory"
  [ $layout = tree ] && dir=$tree && name="100 to a directory"
  echo
  printf '%-22s %8s %8s %8s %10s %6s %8s\n' "$name" "wp4 s" "floor s" "/ floor" "speed-up" "files/s" "link s"
  declare -A t=()
  for j in "${jobs[@]}"; do
    t[$j]=$(best "$WP4" text --no-progress -q -r "$dir" -o "$out" -j "$j")
    f=$(best "$fsfloor" "$dir" "$out" "$j")
    l=$(best "$fsfloor" "$dir" "$out" "$j" --link)
    printf '%-22s %8s %8s %8s %10s %6.0f %8s\n' "  -j $j" "${t[$j]}" "$f" "$(ratio "${t[$j]}" "$f")" \
      "$(ratio "${t[1]}" "${t[$j]}")" "$(awk -v n="$count" -v s="${t[$j]}" 'BEGIN{print n/s}')" "$l"
  done
  last=${jobs[${#jobs[@]}-1]}
  s8=$(ratio "${t[1]}" "${t[8]}")
  echo "  -j 8 speed-up $s8 (target >= 5: $(ok "$s8" ">=" 5)); -j $last / -j 8 $(ratio "${t[$last]}" "${t[8]}") (target <= 1: $(ok "$(ratio "${t[$last]}" "${t[8]}")" "<=" 1))"
  unset t
done

# One small document, as a user converts one: the process's whole life.
one=$(find "$flat" -type f | sort | sed -n 1p)
keep=$reps; reps=20
single=$(best "$WP4" text "$one" -o "$out")
reps=$keep
echo
printf '%-40s %8s\n' "one document of 8 KB, wp4 text -o FILE" "$single s"

if command -v wpd2text >/dev/null; then
  list=$build/xargs-list
  find "$tree" -type f -name "*.wp4" | sort | sed -n 1,1000p > "$list"
  n=$(wc -l < "$list")
  refused=$(xargs -d '\n' -n 1 wpd2text < "$list" 2>&1 >/dev/null | grep -c . || true)
  x1=$(best sh -c "xargs -d '\n' -n 1 -P 1 wpd2text < '$list'")
  xn=$(best sh -c "xargs -d '\n' -n 1 -P $cores wpd2text < '$list'")
  w1=$(best sh -c "xargs -d '\n' -n 1 -P 1 '$WP4' text < '$list'")
  wn=$(best sh -c "xargs -d '\n' -n 1 -P $cores '$WP4' text < '$list'")
  echo
  echo "xargs over $n documents (100 to a directory), one process per file, output to /dev/null"
  echo "(wpd2text answered 'Unsupported file format' for $refused of them)"
  printf '%-40s %8s %8s %10s\n' "" "-P 1 s" "-P $cores s" "speed-up"
  printf '%-40s %8s %8s %10s\n' "xargs wpd2text" "$x1" "$xn" "$(ratio "$x1" "$xn")"
  printf '%-40s %8s %8s %10s\n' "xargs wp4 text" "$w1" "$wn" "$(ratio "$w1" "$wn")"
else
  echo
  echo "xargs wpd2text: not installed (Debian's libwpd-tools)"
fi
