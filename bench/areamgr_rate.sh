#!/usr/bin/env bash
# Times the AreaMgr robot on a large request: `norvax mgr` answers one
# request that connects 1,000 areas on a system of 5,000 areas and 100
# nodes (tests/demo/make_mgr_bench.cc), N times, each on a freshly written
# system (its configuration names its own directories). Each run is checked: the request is gone, the status report
# lists 1,000 areas added, and NORVA.AR links the node to exactly those
# areas. Prints wall and CPU time of each run under /usr/bin/time and, in
# the same run, the disk floor: writing a file the size of NORVA.AR and
# syncing it (dd conv=fdatasync), and one small synced write.
#
#   bench/areamgr_rate.sh [--runs N]
#
# Environment:
#   BUILD=dir   the Release build directory (default build-release)
#   KEEP=1      keep the scratch directory and print its path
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
release_build norvax norvadump norva_make_mgr_bench

W=$(mktemp -d -t norva-mgr-bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$W"' EXIT

# Seconds that dd reports for writing and syncing count blocks of size bs.
ddsecs() {
  dd if=/dev/zero of="$W/floor" bs="$1" count="$2" conv=fdatasync 2>&1 |
    awk '/copied/ {for (i = 1; i <= NF; i++) if ($i ~ /^s,?$/) print $(i - 1)}'
  rm -f "$W/floor"
}

status=0
for run in $(seq 1 "$runs"); do
  d=$W/run$run
  "$build/tests/norva_make_mgr_bench" "$d" >/dev/null
  size=$(stat -c %s "$d/NORVA.AR")
  sync
  (
    cd "$d"
    unset TZ
    NORVA="$d/" /usr/bin/time -v "$build/norvax" mgr >"$d/norvax.out" 2>"$d/norvax.time"
  ) || { echo "norvax mgr failed:" >&2; tail -20 "$d/norvax.out" "$d/norva.log" >&2; exit 1; }
  added=0
  for f in "$d"/netmail/*.MSG; do
    [ -e "$f" ] || continue
    c=$("$build/norvadump" --format msg "$f" | grep -c '\.\.\. added' || true)
    added=$((added + c))
  done
  left=$(grep -l 'BENCH0' "$d"/netmail/*.MSG 2>/dev/null | wc -l || true)
  checked=$("$build/tests/norva_make_mgr_bench" "$d" --check) || status=1
  awk -v r="$run" -v w="$(wall "$d/norvax.time")" -v c="$(cpu "$d/norvax.time")" \
    -v m="$(rss "$d/norvax.time")" -v a="$added" -v n="$(ls "$d/netmail" | wc -l)" \
    'BEGIN { printf "run %d: norvax mgr wall %.2f s (cpu %.2f s), max RSS %d KB, %d answers, %d areas added\n",
                    r, w, c, m, n, a }'
  echo "  $checked"
  if [ "$added" -ne 1000 ] || [ "$left" -ne 0 ]; then
    echo "run $run: $added areas reported added (1000 expected), request left: $left" >&2
    status=1
  fi
done
echo "disk floor: NORVA.AR's $size bytes written and synced in $(ddsecs "$size" 1) s," \
  "one 4 KB synced write in $(ddsecs 4096 1) s"
[ -z "${KEEP:-}" ] || echo "kept: $W"
exit $status
