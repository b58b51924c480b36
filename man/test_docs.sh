#!/usr/bin/env bash
# The manual page and the bash completion against the program's own help:
# every command and every option wp4 --help and wp4 help COMMAND list is in
# the manual page, the completion offers exactly the options each command
# takes, and the manual page is clean roff.
#
#   test_docs.sh WP4 MANPAGE COMPLETION
set -euo pipefail
wp4=$1 man=$2 completion=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

# The awk programs read to the end (no exit): wp4 killed by SIGPIPE would
# fail the pipeline under pipefail.
commands=$("$wp4" --help | awk '/^Commands:/ && !done {on = 1; next} on && /^$/ {on = 0; done = 1} on {print $1}')
[ -n "$commands" ] || fail "no commands in wp4 --help"
# Options as the help prints them: "  -o, --output OUT ..." or "      --strict ...".
options_of() { awk '/^Options/ && !done {on = 1; next} on && /^$/ {on = 0; done = 1} on && /^  (-[a-zA-Z], |    )--/ {
  for (i = 1; i <= 2; ++i) { w = $i; sub(/,$/, "", w); sub(/\[=.*/, "", w); if (w ~ /^-/) print w } }'; }
all_options=$("$wp4" --help | options_of)
[ -n "$all_options" ] || fail "no options in wp4 --help"

roff() { printf '%s' "$1" | sed 's/-/\\-/g'; }
for c in $commands; do
  grep -qx ".B $c" "$man" || fail "command $c is not in the manual page"
done
for o in $all_options; do
  grep -qF "\\fB$(roff "$o")\\fR" "$man" || fail "option $o is not in the manual page"
done
for code in $("$wp4" --help | awk '/^Exit status/ {on = 1; next} on && /^ *[0-9]+ / {print $1}'); do
  grep -qx ".B $code" "$man" || fail "exit status $code is not in the manual page"
done

if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$man" 2>&1) || fail "groff: $warnings"
  [ -z "$warnings" ] || fail "groff warns: $warnings"
fi

# The completion, driven as bash drives it.
complete_words() {  # words of the line; the last is the one being completed
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _wp4
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort
}
[ "$(complete_words wp4 '')" = "$(printf '%s\n' $commands --help --version | sort)" ] || fail "commands completed"
for c in $commands; do
  [ "$c" = help ] && continue
  expected=$("$wp4" help "$c" | options_of | sort)
  got=$(complete_words wp4 "$c" -)
  [ "$got" = "$expected" ] || fail "options completed for $c: $(echo $got) instead of $(echo $expected)"
done
[ "$(complete_words wp4 help t)" = "$(printf '%s\n' $commands | grep '^t' | sort)" ] || fail "help COMMAND"
if "$wp4" help text | grep -- '--subdocs' >/dev/null; then
  [ "$(complete_words wp4 text --subdocs '')" = "$(printf '%s\n' end inline omit)" ] || fail "--subdocs VALUE"
  [ "$(complete_words wp4 text --subdocs = in)" = "inline" ] || fail "--subdocs=VALUE"
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/sub" && touch "$dir/file"
[ "$(complete_words wp4 text -r "$dir/")" = "$dir/sub" ] || fail "-r completes directories only"
