#!/usr/bin/env bash
# Times the configuration as text on a large system: `haldenx
# --export-config` and `--import-config` of a system of 5,000 areas and 100
# nodes (tests/demo/make_mgr_bench.cc writes it), N times each. Each
# import is checked: NORVA.CFG, NORVA.AR and NORVA.NOD come back byte for
# byte. Prints wall and CPU time of each run under /usr/bin/time, and the
# disk floor of the same run (writing and syncing a file the size of
# NORVA.AR with dd conv=fdatasync).
#
#   bench/config_text_rate.sh [--runs N]
#
# Environment:
#   BUILD=dir   the Release build directory (default build-release)
#   JOBS=n      parallel compile jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

source bench/bench_lib.sh
release_build haldenx norva_make_mgr_bench

W=$(mktemp -d -t norva-cfgtext.XXXXXX)
trap 'rm -rf "$W"' EXIT

"$build/tests/norva_make_mgr_bench" "$W/sys" >/dev/null
size=$(stat -c %s "$W/sys/NORVA.AR")
status=0
for run in $(seq 1 "$runs"); do
  NORVA="$W/sys/" /usr/bin/time -v "$build/haldenx" --export-config "$W/sys.txt" \
    2>"$W/export.time" || { cat "$W/export.time" >&2; exit 1; }
  rm -rf "$W/copy" && mkdir "$W/copy"
  NORVA="$W/copy/" /usr/bin/time -v "$build/haldenx" --import-config "$W/sys.txt" \
    2>"$W/import.time" || { cat "$W/import.time" >&2; exit 1; }
  for f in NORVA.CFG NORVA.AR NORVA.NOD; do
    cmp -s "$W/sys/$f" "$W/copy/$f" || { echo "run $run: $f differs" >&2; status=1; }
  done
  awk -v r="$run" -v ew="$(wall "$W/export.time")" -v ec="$(cpu "$W/export.time")" \
    -v iw="$(wall "$W/import.time")" -v ic="$(cpu "$W/import.time")" \
    -v l="$(wc -l <"$W/sys.txt")" \
    'BEGIN { printf "run %d: export %.2f s (cpu %.2f s), import %.2f s (cpu %.2f s), %d lines\n",
                    r, ew, ec, iw, ic, l }'
done
floor=$(dd if=/dev/zero of="$W/floor" bs="$size" count=1 conv=fdatasync 2>&1 |
  awk '/copied/ {for (i = 1; i <= NF; i++) if ($i ~ /^s,?$/) print $(i - 1)}')
echo "disk floor: NORVA.AR's $size bytes written and synced in $floor s"
exit "$status"
