#!/usr/bin/env bash
# The office writers side by side with their peers, in one run:
#   - wp4 odt, wp4 docx and the open-source peer wpd2odt (Debian's package
#     wpd2odt) on every kind of document (the 10 MB letter, codes and
#     subdocs, and the 50 MB letter), with the ratios; with WP4_BEFORE set
#     to another wp4 (an earlier build), its wp4 odt and wp4 docx too;
#   - wp4 text on the 50 MB letter;
#   - wp4 odt against soffice --convert-to odt (LibreOffice headless, its own
#     profile directory) on the 5 MB letter;
#   - peak resident memory of wp4 odt and wp4 docx on 5 and 50 MB letters and
#     on the 50 MB document of headers, footers and notes.
# Best of three wall times; the peak resident memory of that run (GNU time).
# The cores, the load and the threads running on the machine are printed
# first: the packages deflate on helper threads only on cores idle.
#
#   bench/office.sh
#   WP4_BEFORE=/path/to/old/wp4 bench/office.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
docs=$build/docs
say() { echo "== $*" >&2; }

say "building (preset bench)"
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
gendoc=$build/bench/wp4_gendoc
wp4=$build/cli/wp4
mkdir -p "$docs"
gen() {  # kind size
  local f=$docs/$1-$2.wp4
  if [ ! -f "$f" ] || [ "$gendoc" -nt "$f" ]; then "$gendoc" "$1" "$2" "$f"; fi
}
gen letter 5M
gen letter 50M
gen subdocs 50M
for kind in letter codes subdocs; do gen "$kind" 10M; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
timing=$work/time.txt
. "$root/bench/timed.sh"  # timed COMMAND...: "seconds maxrss_kb"
row() { printf '| %s | %s s | %.1f MiB |\n' "$1" "$2" "$(awk -v k="$3" 'BEGIN{print k/1024}')"; }

big=$docs/letter-50M.wp4
small=$docs/letter-5M.wp4
cat "$big" "$small" >/dev/null

echo "cores: $(nproc); load average and threads running: $(cut -d' ' -f1-4 /proc/loadavg)"
echo

# wpd2odt against wp4 odt and wp4 docx (and those of WP4_BEFORE) on each
# kind; a document wpd2odt refuses (no package written) says so.
before=${WP4_BEFORE:-}
cell() { printf '%s s, %.1f MiB' "$1" "$(awk -v k="$2" 'BEGIN{print k/1024}')"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (a == "") print "-"; else printf "%.1f", a/b }'; }
echo "| Document | wpd2odt | wp4 odt | ratio | wp4 docx | ratio |${before:+ odt before | docx before |}"
echo "|---|---|---|---|---|---|${before:+---|---|}"
for doc in letter-10M codes-10M subdocs-10M letter-50M; do
  f=$docs/$doc.wp4
  peer="" peer_cell="not installed"
  if command -v wpd2odt >/dev/null; then
    rm -f "$work/peer.odt"
    if wpd2odt "$f" "$work/peer.odt" >/dev/null 2>&1 && [ -s "$work/peer.odt" ]; then
      read -r peer m < <(timed wpd2odt "$f" "$work/peer.odt"); peer_cell=$(cell "$peer" "$m")
    else
      peer_cell="refuses it"
    fi
  fi
  read -r o om < <(timed "$wp4" odt -o "$work/a.odt" "$f")
  read -r d dm < <(timed "$wp4" docx -o "$work/a.docx" "$f")
  n=${doc#*-}
  line="| ${doc%-*} ${n%M} MB | $peer_cell | $(cell "$o" "$om") | $(ratio "$peer" "$o") | $(cell "$d" "$dm") | $(ratio "$peer" "$d") |"
  if [ -n "$before" ]; then
    read -r bo m < <(timed "$before" odt -o "$work/b.odt" "$f")
    read -r bd m < <(timed "$before" docx -o "$work/b.docx" "$f")
    line+=" $bo s | $bd s |"
  fi
  echo "$line"
done
echo

echo "| run | wall time | peak RSS |"
echo "|---|---|---|"
read -r t m < <(timed "$wp4" text -o "$work/a.txt" "$big"); row "wp4 text, letter 50 MB" "$t" "$m"
read -r small_t m < <(timed "$wp4" odt -o "$work/s.odt" "$small"); row "wp4 odt, letter 5 MB" "$small_t" "$m"
read -r t m < <(timed "$wp4" docx -o "$work/s.docx" "$small"); row "wp4 docx, letter 5 MB" "$t" "$m"
read -r t m < <(timed "$wp4" odt -o "$work/sub.odt" "$docs/subdocs-50M.wp4"); row "wp4 odt, subdocs 50 MB" "$t" "$m"
read -r t m < <(timed "$wp4" docx -o "$work/sub.docx" "$docs/subdocs-50M.wp4"); row "wp4 docx, subdocs 50 MB" "$t" "$m"
if command -v soffice >/dev/null; then
  # LibreOffice reads our ODT of the 5 MB letter (it has no reader for the
  # format itself): its conversion alone, profile made in a first run.
  soffice -env:UserInstallation="file://$work/profile" --headless --norestore --convert-to odt \
    --outdir "$work/warm" "$work/s.odt" >/dev/null 2>&1 || true
  read -r lo_t m < <(timed soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
    --convert-to odt --outdir "$work/lo" "$work/s.odt")
  row "soffice --convert-to odt, our ODT of the 5 MB letter" "$lo_t" "$m"
  awk -v a="$lo_t" -v b="$small_t" 'BEGIN{printf "wp4 odt is %.1f times as fast as soffice --convert-to odt on 5 MB\n", a/b}'
fi
