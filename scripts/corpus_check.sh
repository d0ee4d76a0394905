#!/usr/bin/env bash
# Runs every PDF under the shared corpus (or the given files) through the
# 32-bit plug-in under Wine and through tobri, and compares both with the
# oracle's prediction: one line per file, setting and build, then totals.
# One Wine server serves the whole run; each file gets its own host process
# and a time limit.
#
#     scripts/corpus_check.sh [--timeout SECONDS] [PDF...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

if ! /usr/bin/python3 -c 'import pikepdf' 2>/dev/null || ! command -v qpdf >/dev/null; then
    apt-get install -y python3-pikepdf qpdf >/dev/null
fi
scripts/build.sh native windows

export WINEPREFIX="$here/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# The server is started inside the virtual display, so the plug-in's
# message boxes have somewhere to appear.
exec xvfb-run -a bash -c '
    wineserver -p
    trap "wineserver -k || true" EXIT
    # The first program of a session starts Wine'"'"'s own background
    # processes, which inherit its output; started here, they hold /dev/null
    # instead of the pipe a listing is read from (which would never end).
    wine build/windows/spi_host.exe </dev/null >/dev/null 2>&1 || true
    /usr/bin/python3 scripts/oracle_check.py --via dll --via tobri "$@"
' corpus_check "$@" 2> >(grep -v "^X connection to .* broken" >&2)
