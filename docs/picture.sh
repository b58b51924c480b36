#!/usr/bin/env bash
# The README's picture: the bundled sample as headless Chromium renders the
# current `wp4 html`, and the SHA-256 of the HTML it was made from (the test
# readme_picture_current compares that hash with what wp4 html writes now).
#
#   docs/picture.sh [WP4]       (make picture: WP4 is build/release/cli/wp4)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wp4=${1:-$root/build/release/cli/wp4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$wp4" html -o "$work/sample.html" "$root/examples/sample.wp4"
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/profile"
       --window-size=900,720 --screenshot="$root/docs/sample.png")
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
chromium "${flags[@]}" "file://$work/sample.html" 2>/dev/null
(cd "$work" && sha256sum sample.html) > "$root/docs/sample.html.sha256"
echo "docs/sample.png from $(cut -c1-16 "$root/docs/sample.html.sha256")..."
