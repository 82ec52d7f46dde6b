#!/usr/bin/env bash
# Posts the same messages into a JAM area with tolvikx and with crashmail's
# crashwrite, side by side in one run: N text files (ten lines each) are
# posted one program run per message from a shell loop, as a script would
# post them. tolvikx post writes each straight into the JAM area BENCH.POST
# of a Norva system (with its ECHOMAIL.JAM line for the scan); crashwrite
# writes each into a packet, which crashmail TOSS then stores in its JAM
# area BENCH.POST. Prints for each side the messages in the base, wall
# seconds, messages per second and the largest resident memory of one run,
# then the ratio of the two rates.
#
#   bench/post_vs_crashwrite.sh [--messages N]
#
# Default: 10,000 messages. Needs scripts/deps and scripts/peers
# (crashmail's and crashwrite's i386 builds). Environment:
#   BUILD=dir         the Release build directory (default build-release)
#   NORVA_PEERS_ROOT  the root of the i386 peers (default: what scripts/peers prints)
#   KEEP=1            keep the scratch directory and print its path
#   JOBS=n            parallel compile jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

messages=10000
while [ $# -gt 0 ]; do
  case "$1" in
    --messages) messages=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

source bench/bench_lib.sh
release_build tolvikx norva_make_bench_system

peers=${NORVA_PEERS_ROOT:-$(scripts/peers)}
crashmail=$peers/usr/bin/crashmail
crashwrite=$peers/usr/bin/crashwrite
for p in "$crashmail" "$crashwrite"; do
  [ -x "$p" ] || { echo "no i386 $(basename "$p") in $peers: run scripts/peers" >&2; exit 1; }
done

W=$(mktemp -d -t norva-post-bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$W"' EXIT

# The texts, made before anything is timed.
mkdir -p "$W/texts"
for ((i = 0; i < messages; i++)); do
  for ((l = 0; l < 10; l++)); do
    echo "Line $l of posted message $i, which says nothing in particular at all."
  done >"$W/texts/$i.txt"
done

# Norva: node 2:250/1 with the JAM area BENCH.POST.
"$build/tests/norva_make_bench_system" "$W/norva/" --areas BENCH.POST >/dev/null

# crashmail as 2:250/1 with the JAM area BENCH.POST; crashwrite writes the
# packets from 2:250/2, which may write to the area.
cm=$W/crashmail
mkdir -p "$cm"/{in,out,tmp}
cat >"$cm/cm.prefs" <<C
SYSOP "Bench Sysop"
LOGFILE "$cm/crashmail.log"
LOGLEVEL 2
DUPEFILE "$cm/dupes" 250000
DUPEMODE BAD
DEFAULTZONE 2
INBOUND "$cm/in"
OUTBOUND "$cm/out"
TEMPDIR "$cm/tmp"
CREATEPKTDIR "$cm/tmp"
PACKETDIR "$cm/out"
STATSFILE "$cm/stats"
AKA 2:250/1
DOMAIN "fidonet"
NODE 2:250/2 "" ""
AREA "BENCH.POST" 2:250/1 JAM "$cm/bench"
EXPORT 2:250/2
AREA "BAD" 2:250/1 JAM "$cm/bad"
C
sync

add() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }
maxof() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

export W messages build crashwrite
/usr/bin/time -v bash -c '
  cd "$W/norva"
  unset TZ
  for ((i = 0; i < messages; i++)); do
    NORVA="$W/norva/" "$build/tolvikx" post "$W/texts/$i.txt" BENCH.POST \
      -from "Bench Poster" -subj "Posted message $i" >/dev/null || exit 1
  done' 2>"$W/tolvikx.time" || { echo "tolvikx post failed:" >&2; tail -20 "$W/norva/norva.log" >&2; exit 1; }

/usr/bin/time -v bash -c '
  for ((i = 0; i < messages; i++)); do
    "$crashwrite" DIR "$W/crashmail/in" FROMNAME "Bench Poster" FROMADDR 2:250/2 TONAME All \
      TOADDR 2:250/1 SUBJECT "Posted message $i" AREA BENCH.POST TEXT "$W/texts/$i.txt" \
      PKTFROMADDR 2:250/2 PKTTOADDR 2:250/1 >/dev/null || exit 1
  done' 2>"$W/crashwrite.time" || { echo "crashwrite failed" >&2; exit 1; }
/usr/bin/time -v "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >"$W/crashmail.out" 2>"$W/crashmail.time" ||
  { echo "crashmail toss failed:" >&2; tail -20 "$W/crashmail.out" >&2; exit 1; }

jamcount() { [ -f "$1.jdx" ] && echo $(($(stat -c %s "$1.jdx") / 8)) || echo 0; }
n_posted=$(jamcount "$W/norva/msgbase/bench_post")
c_posted=$(jamcount "$cm/bench")

t_wall=$(wall "$W/tolvikx.time")
c_wall=$(add "$(wall "$W/crashwrite.time")" "$(wall "$W/crashmail.time")")
report() {  # name messages wall rss
  awk -v name="$1" -v n="$2" -v w="$3" -v r="$4" \
    'BEGIN { printf "%-20s %7d msgs in the base, wall %7.2f s, %6.0f msgs/s, max RSS %6d KB\n",
                    name, n, w, (w > 0 ? n / w : 0), r }'
}
report "tolvikx post" "$n_posted" "$t_wall" "$(rss "$W/tolvikx.time")"
report "crashwrite + toss" "$c_posted" "$c_wall" \
  "$(maxof "$(rss "$W/crashwrite.time")" "$(rss "$W/crashmail.time")")"
awk -v w="$(wall "$W/crashwrite.time")" -v t="$(wall "$W/crashmail.time")" \
  'BEGIN { printf "  (crashwrite %.2f s, crashmail toss %.2f s)\n", w, t }'
awk -v a="$n_posted" -v wa="$t_wall" -v b="$c_posted" -v wb="$c_wall" 'BEGIN {
  if (wa > 0 && wb > 0 && b > 0) printf "ratio tolvikx/crashwrite msgs/s: %.2f\n", (a / wa) / (b / wb) }'

status=0
for check in "tolvikx:$n_posted" "crashwrite:$c_posted"; do
  IFS=: read -r name n <<<"$check"
  if [ "$n" -ne "$messages" ]; then
    echo "$name: $n of $messages messages in the base" >&2
    status=1
  fi
done
[ -z "${KEEP:-}" ] || echo "kept: $W"
exit $status
