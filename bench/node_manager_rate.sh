#!/usr/bin/env bash
# Times haldenx's node manager at the node file's limit: 340 nodes on the
# 5,000 areas of the AreaMgr benchmark system (tests/demo/make_mgr_bench.cc
# writes it, tests/demo/node_manager_rate.cc puts in the nodes and drives
# the node manager without a terminal): a global change of "Write level"
# over all nodes, the delete of one node (NORVA.AR rewritten without it)
# and the save of NORVA.NOD on leaving, N runs on a fresh system each.
# Every run checks the saved node file. Fails when the global change, the
# delete or the save of a run takes 0.5 s or more.
#
#   bench/node_manager_rate.sh [--runs N]
#
# Environment:
#   BUILD=dir   the Release build directory (default build-release)
#   JOBS=n      parallel compile jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

source bench/bench_lib.sh
release_build norva_make_mgr_bench norva_node_manager_rate

W=$(mktemp -d -t norva-nodeman.XXXXXX)
trap 'rm -rf "$W"' EXIT

status=0
for run in $(seq 1 "$runs"); do
  rm -rf "$W/sys"
  "$build/tests/norva_make_mgr_bench" "$W/sys" >/dev/null
  line=$("$build/tests/norva_node_manager_rate" "$W/sys")
  echo "run $run: $line"
  echo "$line" | awk '{ for (i = 1; i < NF; i++) if ($(i + 1) == "s," || $(i + 1) == "s")
                          if ($i + 0 >= 0.5 && $(i - 1) != "load") bad = 1 }
                      END { exit bad }' ||
    { echo "run $run: over the 0.5 s bar" >&2; status=1; }
done
exit "$status"
