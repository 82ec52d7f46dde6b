#!/usr/bin/env bash
# Packs the same netmail with norvax and with crashmail and compares them:
# N netmail files (local, kill-sent, ten lines each, for 4,000 nodes of 20
# nets), routed through the hub 2:250/10. norvax pack reads them from its
# netmail directory (routed by a Norva.PCK rule) and puts them in plain
# packets for the hub, making each packet durable before it deletes the
# *.MSG files; crashmail SCAN reads the same files from its *.MSG netmail
# area (routed by a ROUTE line) into its outbound. Prints for each program
# the messages packed, wall seconds, messages per second and maximum
# resident memory, then the ratio of the two rates, and the same-run disk
# limit: a third copy of the files read once and deleted (cat, then rm by
# nine processes at once as norvax deletes with nine threads; nothing made
# durable), the least work that packing kill-sent netmail is.
#
#   bench/pack_vs_crashmail.sh [--messages N]
#
# Default: 10,000 messages. Needs scripts/deps and scripts/peers
# (crashmail's i386 build). Environment:
#   BUILD=dir         the Release build directory (default build-release)
#   NORVA_PEERS_ROOT  the root of the i386 peers (default: what scripts/peers prints)
#   KEEP=1            keep the scratch directory and print its path
#   JOBS=n            parallel compile jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

messages=10000
while [ $# -gt 0 ]; do
  case "$1" in
    --messages) messages=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

source bench/bench_lib.sh
release_build norvax norvadump norva_make_pack_bench

peers=${NORVA_PEERS_ROOT:-$(scripts/peers)}
crashmail=$peers/usr/bin/crashmail
[ -x "$crashmail" ] || { echo "no i386 crashmail in $peers: run scripts/peers" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing: run scripts/deps" >&2; exit 1; }

W=$(mktemp -d -t norva-pack-bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$W"' EXIT
"$build/tests/norva_make_pack_bench" "$W" --messages "$messages" >/dev/null
mkdir -p "$W/limit"
"$build/tests/norva_make_pack_bench" "$W/limit" --messages "$messages" >/dev/null

# crashmail as 2:250/1 with the files as its *.MSG netmail area; every
# netmail goes to the hub, which takes plain packets.
cm=$W/crashmail
mkdir -p "$cm"/{in,out,tmp}
cat >"$cm/cm.prefs" <<C
SYSOP "Bench Sysop"
LOGFILE "$cm/crashmail.log"
LOGLEVEL 2
DUPEFILE "$cm/dupes" 250000
DUPEMODE BAD
MAXPKTSIZE 4000000
DEFAULTZONE 2
INBOUND "$cm/in"
OUTBOUND "$cm/out"
TEMPDIR "$cm/tmp"
CREATEPKTDIR "$cm/tmp"
PACKETDIR "$cm/out"
STATSFILE "$cm/stats"
ALLOWKILLSENT
AKA 2:250/1
DOMAIN "fidonet"
NODE 2:250/10 "" ""
ROUTE "*:*/*.*" "2:250/10.0" 2:250/1
NETMAIL "NETMAIL" 2:250/1 MSG "$W/netmail"
AREA "BAD" 2:250/1 JAM "$cm/bad"
C
sync

# Messages in the packets of directory trees (*.pkt; crashmail's outbound
# names a packet for direct mail *.out), counted by norvadump.
packed() {
  local n=0 f c
  while IFS= read -r f; do
    c=$("$build/norvadump" --format packet "$f" | grep -c '^Message [0-9]' || true)
    n=$((n + c))
  done < <(find "$@" -type f \( -iname '*.pkt' -o -iname '*.out' \))
  echo "$n"
}

(
  cd "$W/norva"
  unset TZ
  NORVA="$W/norva/" /usr/bin/time -v "$build/norvax" pack >"$W/norvax.out" 2>"$W/norvax.time"
) || { echo "norvax pack failed:" >&2; tail -20 "$W/norvax.out" "$W/norva/norva.log" >&2; exit 1; }
/usr/bin/time -v "$crashmail" SETTINGS "$cm/cm.prefs" SCAN >"$W/crashmail.out" 2>"$W/crashmail.time" ||
  { echo "crashmail scan failed:" >&2; tail -20 "$W/crashmail.out" >&2; exit 1; }

sync
/usr/bin/time -v bash -c 'cd "$1" && find . -iname "*.msg" -print0 | xargs -0 cat >/dev/null &&
  find . -iname "*.msg" -print0 | xargs -0 -P 9 -n 256 rm -f' limit "$W/limit/netmail" \
  2>"$W/limit.time" >/dev/null

n_packed=$(packed "$W/norva/pkt")
n_left=$(find "$W/norva/netmail" -type f -iname '*.msg' | wc -l)
c_packed=$(packed "$cm/out")
c_left=$(find "$W/netmail" -type f -iname '*.msg' | wc -l)

report() {  # name packed timefile
  awk -v name="$1" -v n="$2" -v w="$(wall "$3")" -v c="$(cpu "$3")" -v r="$(rss "$3")" \
    'BEGIN { printf "%-9s %7d msgs packed, wall %6.2f s (cpu %.2f s), %7.0f msgs/s, max RSS %6d KB\n",
                    name, n, w, c, (w > 0 ? n / w : 0), r }'
}
report norvax "$n_packed" "$W/norvax.time"
report crashmail "$c_packed" "$W/crashmail.time"
awk -v n="$messages" -v w="$(wall "$W/limit.time")" -v c="$(cpu "$W/limit.time")" \
  'BEGIN { printf "%-9s %7d files read and deleted, wall %6.2f s (cpu %.2f s), %7.0f msgs/s\n",
                  "limit", n, w, c, (w > 0 ? n / w : 0) }'
awk -v a="$n_packed" -v wa="$(wall "$W/norvax.time")" -v b="$c_packed" \
  -v wb="$(wall "$W/crashmail.time")" 'BEGIN {
  if (wa > 0 && wb > 0 && b > 0) printf "ratio norvax/crashmail msgs/s: %.2f\n", (a / wa) / (b / wb) }'

status=0
for check in "norvax:$n_packed:$n_left" "crashmail:$c_packed:$c_left"; do
  IFS=: read -r name p left <<<"$check"
  if [ "$p" -ne "$messages" ] || [ "$left" -ne 0 ]; then
    echo "$name did not pack all the netmail: $p of $messages packed, $left *.MSG left" >&2
    status=1
  fi
done
[ -z "${KEEP:-}" ] || echo "kept: $W"
exit $status
