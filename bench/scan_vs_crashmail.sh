#!/usr/bin/env bash
# Times the scan against tossing: N messages posted on this system (ten-line
# texts, dealt to the areas in turn, untimed: written by the bench system
# generator as an editor writes them, or with --tolvikx one tolvikx post run
# per message) into A JAM areas that are linked to L systems; then `norvax scan`
# exports them, timed. The anchors, with as many messages, areas and links:
# crashmail tossing a generated feed of N messages from the uplink into JAM
# bases and forwarding every message to L downlinks, and norvax tossing the
# same feed the same way. Prints for each the messages, wall seconds,
# messages per second and maximum resident memory, the ratios of the rates
# (scan/crashmail, scan/toss), and the disk limit of the scan: the bytes it
# wrote, written once more into fresh files on the same file system and
# synced, timed.
#
#   bench/scan_vs_crashmail.sh [--messages N] [--areas A] [--links L] [--tolvikx]
#                              [--norvax PATH]
#
# Defaults: 1,000 messages, 5 areas, 3 links (the scan sends to the uplink
# 2:250/10 and to the downlinks 2:250/2, 2:250/20, then 2:250/100 and up;
# the tosses forward to L downlinks; all of them get plain packets).
# --norvax times another norvax binary's scan (an older build) on the same
# posted messages. Needs scripts/deps and scripts/peers. Environment:
#   BUILD=dir         the Release build directory (default build-release)
#   NORVA_PEERS_ROOT  the root of the i386 peers (default: what scripts/peers prints)
#   KEEP=1            keep the scratch directory and print its path
#   JOBS=n            parallel compile jobs (default: all cores)
#   TMPDIR            where the scratch directory goes
set -euo pipefail
cd "$(dirname "$0")/.."

messages=1000 areas=5 links=3 norvax="" tolvikx=0
while [ $# -gt 0 ]; do
  case "$1" in
    --messages) messages=$2; shift 2 ;;
    --areas) areas=$2; shift 2 ;;
    --links) links=$2; shift 2 ;;
    --norvax) norvax=$2; shift 2 ;;
    --tolvikx) tolvikx=1; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
[ "$links" -ge 1 ] || { echo "--links must be at least 1" >&2; exit 2; }

source bench/bench_lib.sh
release_build norvax tolvikx norvadump norva_make_feed norva_make_bench_system
norvax=${norvax:-$build/norvax}
case "$norvax" in /*) ;; *) norvax=$PWD/$norvax ;; esac

peers=${NORVA_PEERS_ROOT:-$(scripts/peers)}
crashmail=$peers/usr/bin/crashmail
[ -x "$crashmail" ] || { echo "no i386 crashmail in $peers: run scripts/peers" >&2; exit 1; }

W=$(mktemp -d -t norva-scan-bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$W"' EXIT

width=${#areas}
tags=$(seq -f "BENCH.AREA%0$((width < 2 ? 2 : width))g" 1 "$areas" | paste -sd,)
# Downlink i (from 0) of norva_make_bench_system: 2, 20, then 100 and up.
node_of() { case $1 in 0) echo 2 ;; 1) echo 20 ;; *) echo $((100 + $1 - 2)) ;; esac; }

# The scan's system: the uplink and L-1 downlinks linked to every area,
# and the posted messages.
IFS=, read -r -a tag_list <<<"$tags"
if [ "$tolvikx" = 1 ]; then
  "$build/tests/norva_make_bench_system" "$W/scan" --areas "$tags" --downlinks $((links - 1)) \
    --plain-uplink yes >/dev/null
  mkdir -p "$W/texts"
  for ((l = 0; l < 10; l++)); do
    echo "Line $l of a posted message, which says nothing in particular at all."
  done >"$W/texts/text"
  (
    cd "$W/scan"
    unset TZ
    for ((i = 0; i < messages; i++)); do
      NORVA="$W/scan/" "$build/tolvikx" post "$W/texts/text" "${tag_list[i % areas]}" \
        -from "Bench Poster" -subj "Posted message $i" >/dev/null || exit 1
    done
  ) || { echo "tolvikx post failed:" >&2; tail -20 "$W/scan/norva.log" >&2; exit 1; }
else
  "$build/tests/norva_make_bench_system" "$W/scan" --areas "$tags" --downlinks $((links - 1)) \
    --plain-uplink yes --posted "$messages" >/dev/null
fi
cp -a "$W/scan" "$W/scan.posted"

# The toss's system: L downlinks, the feed from the uplink.
"$build/tests/norva_make_bench_system" "$W/toss" --areas "$tags" --downlinks "$links" >/dev/null
"$build/tests/norva_make_feed" "$W/feed" --messages "$messages" --areas "$tags" |
  sed -n '1s/^/feed: /p'
cp -p "$W"/feed/* "$W/toss/inbound/"

# crashmail as 2:250/1: the same areas as JAM bases, the feed from
# 2:250/10 forwarded to the L downlinks, whose packets it does not pack.
nodes=()
for ((i = 0; i < links; i++)); do nodes+=("$(node_of "$i")"); done
cm=$W/crashmail
mkdir -p "$cm"/{in,out,tmp,msg}
{
  cat <<C
SYSOP "Bench Sysop"
LOGFILE "$cm/crashmail.log"
LOGLEVEL 2
DUPEFILE "$cm/dupes" 250000
DUPEMODE BAD
MAXPKTSIZE 4000000
MAXBUNDLESIZE 4000000
DEFAULTZONE 2
INBOUND "$cm/in"
OUTBOUND "$cm/out"
TEMPDIR "$cm/tmp"
CREATEPKTDIR "$cm/tmp"
PACKETDIR "$cm/out"
STATSFILE "$cm/stats"
PACKER "ZIP" "zip -jq %a %f" "unzip -joq %a" "PK"
AKA 2:250/1
DOMAIN "fidonet"
NODE 2:250/10 "" ""
C
  for n in "${nodes[@]}"; do echo "NODE 2:250/$n \"\" \"\""; done
  cat <<C
NETMAIL "NETMAIL" 2:250/1 JAM "$cm/msg/netmail"
AREA "BAD" 2:250/1 JAM "$cm/msg/bad"
C
  exports=$(printf '%s\n' 2:250/10 "${nodes[@]/#/2:250/}" | paste -d' ' - - - - - - - - - - |
    sed 's/ *$//; s/^/EXPORT /')
  for tag in "${tag_list[@]}"; do
    b=${tag,,}
    printf 'AREA "%s" 2:250/1 JAM "%s/msg/%s"\n%s\n' "$tag" "$cm" "${b//[^a-z0-9]/_}" "$exports"
  done
} >"$cm/cm.prefs"
cp -p "$W"/feed/* "$cm/in/"
rm -rf "$W/feed"

# Messages in the packets under the directories given, counted by
# norvadump: lines "destination count".
forwarded() {
  find "$@" -type f -iname '*.pkt' -print0 | while IFS= read -r -d '' f; do
    "$build/norvadump" --format packet "$f" </dev/null
  done | awk '/^Destination: / {d = $2} /^Message [0-9]/ {n[d]++} END {for (d in n) print d, n[d]}'
}
sum() { awk '{s += $2} END {print s + 0}' "$1"; }
files() { find "$1" -type f -printf '%s %P\n' | sort -k2; }

run_scan() {  # binary directory timefile
  (
    cd "$2"
    unset TZ
    NORVA="$2/" /usr/bin/time -v "$1" scan >"$2.out" 2>"$3"
  ) || { echo "norvax scan failed:" >&2; tail -20 "$2.out" "$2/norva.log" >&2; exit 1; }
}

sync
files "$W/scan" >"$W/files.before"
mkdir "$W/system.before"
tar -C "$W/scan" --exclude=./msgbase --exclude=./pkt --exclude=./outbound -cf - . |
  tar -C "$W/system.before" -xf -
run_scan "$norvax" "$W/scan" "$W/scan.time"

# The bytes the scan wrote: new files whole, other files their growth and,
# within their old size, the bytes that differ (marks, the duplicate table).
files "$W/scan" >"$W/files.after"
b_grown=$(awk 'NR == FNR { size[$2] = $1; next }
  { n = $1 > size[$2] ? $1 - size[$2] : 0; s += n } END { print s + 0 }' \
  "$W/files.before" "$W/files.after")
b_changed=0
while IFS= read -r -d '' f; do
  [ -e "$W/scan/$f" ] || continue
  b_changed=$((b_changed + $({ cmp -l "$W/scan.posted/$f" "$W/scan/$f" 2>/dev/null || true; } | wc -l)))
done < <(cd "$W/scan.posted" && find . -type f -printf '%P\0')
rm -rf "$W/system.before"
bytes=$((b_grown + b_changed))
mkdir "$W/limit"
t0=$(date +%s.%N)
dd if=/dev/zero of="$W/limit/bytes" bs=1M count="$bytes" iflag=count_bytes conv=fsync status=none
t1=$(date +%s.%N)
rm -rf "$W/limit"
limit=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')

sync
(
  cd "$W/toss"
  unset TZ
  NORVA="$W/toss/" /usr/bin/time -v "$build/norvax" toss >"$W/toss.out" 2>"$W/toss.time"
) || { echo "norvax toss failed:" >&2; tail -20 "$W/toss.out" >&2; exit 1; }
sync
/usr/bin/time -v -o "$W/crashmail.time" "$crashmail" SETTINGS "$cm/cm.prefs" TOSS \
  >"$W/crashmail.out" 2>&1 || { echo "crashmail toss failed:" >&2; tail -20 "$W/crashmail.out" >&2; exit 1; }

forwarded "$W/scan/pkt" "$W/scan/outbound" >"$W/scan.fwd"
forwarded "$W/toss/pkt" "$W/toss/outbound" >"$W/toss.fwd"
forwarded "$cm/out" >"$W/crashmail.fwd"
s_fwd=$(sum "$W/scan.fwd") t_fwd=$(sum "$W/toss.fwd") c_fwd=$(sum "$W/crashmail.fwd")

report() {  # name forwarded timefile
  awk -v name="$1" -v n="$messages" -v f="$2" -v w="$(wall "$3")" -v c="$(cpu "$3")" \
    -v r="$(rss "$3")" 'BEGIN { printf "%-16s %7d msgs, %8d sent on, wall %7.3f s (cpu %.3f s), " \
      "%8.0f msgs/s, max RSS %6d KB\n", name, n, f, w, c, (w > 0 ? n / w : 0), r }'
}
report "norvax scan" "$s_fwd" "$W/scan.time"
report "norvax toss" "$t_fwd" "$W/toss.time"
report "crashmail toss" "$c_fwd" "$W/crashmail.time"
ratio() { awk -v a="$(wall "$1")" -v b="$(wall "$2")" 'BEGIN {
  if (a > 0 && b > 0) printf "%.2f", b / a; else print "-" }'; }
echo "ratio scan/crashmail msgs/s: $(ratio "$W/scan.time" "$W/crashmail.time")" \
  "(goal >= 5); scan/toss msgs/s: $(ratio "$W/scan.time" "$W/toss.time") (goal >= 0.5)"
awk -v s="$bytes" -v l="$limit" -v t="$(wall "$W/scan.time")" 'BEGIN {
  printf "scan wrote %.2f MB; disk limit %.3f s, scan %.3f s = %s x the limit\n", s / 1e6, l, t,
    (l > 0 ? sprintf("%.2f", t / l) : "-") }'

# Every posted message sent once to every link and marked; every fed
# message forwarded once to every downlink.
status=0
for c in "scan:$s_fwd" "toss:$t_fwd" "crashmail:$c_fwd"; do
  if [ "${c#*:}" -ne $((messages * links)) ]; then
    echo "${c%%:*}: ${c#*:} of $((messages * links)) messages sent on" >&2
    status=1
  fi
done
again=$(cd "$W/scan" && NORVA="$W/scan/" "$build/norvax" scan /S 2>&1 | grep -c 'No new outgoing' || true)
[ "$again" -ge 1 ] || { echo "a full scan after the scan found messages to send" >&2; status=1; }
[ -z "${KEEP:-}" ] || echo "kept: $W"
exit $status
