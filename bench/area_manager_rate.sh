#!/usr/bin/env bash
# Times haldenx's area manager on a large system: a global change of
# "# Days old " over 5,000 areas and the save of NORVA.AR on leaving
# (tests/demo/area_manager_rate.cc drives the area manager without a
# terminal on the system that tests/demo/make_mgr_bench.cc writes), N runs
# on a fresh system each. Every run checks that all areas of the saved file
# carry the new value. Fails when the global change or the save of a run
# takes 0.5 s or more.
#
#   bench/area_manager_rate.sh [--runs N] [--max-exports M]
#
# --max-exports sets "Max exports" (64..256) in NORVA.CFG of the system
# before the run, so that the area manager first enlarges the records
# (512 + 10 x M bytes each) and then works on them.
#
# Environment:
#   BUILD=dir   the Release build directory (default build-release)
#   JOBS=n      parallel compile jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
max_exports=
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --max-exports) max_exports=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

source bench/bench_lib.sh
release_build norva_make_mgr_bench norva_area_manager_rate

W=$(mktemp -d -t norva-areaman.XXXXXX)
trap 'rm -rf "$W"' EXIT

status=0
for run in $(seq 1 "$runs"); do
  rm -rf "$W/sys"
  "$build/tests/norva_make_mgr_bench" "$W/sys" >/dev/null
  if [ -n "$max_exports" ]; then
    # maxExports is the little-endian word at offset 42 of NORVA.CFG.
    printf "$(printf '\\x%02x\\x%02x' $((max_exports & 255)) $((max_exports >> 8)))" |
      dd of="$W/sys/NORVA.CFG" bs=1 seek=42 conv=notrunc status=none
  fi
  line=$("$build/tests/norva_area_manager_rate" "$W/sys")
  echo "run $run: $line"
  echo "$line" | awk '/ global change / { split($0, a, "global change "); split(a[2], g, " ");
                        split($0, b, "save "); split(b[2], s, " ");
                        if (g[1] + 0 >= 0.5 || s[1] + 0 >= 0.5) exit 1 }' ||
    { echo "run $run: over the 0.5 s bar" >&2; status=1; }
done
exit "$status"
