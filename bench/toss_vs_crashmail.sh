#!/usr/bin/env bash
# Tosses one generated echomail feed with norvax and with crashmail and
# compares them: the same packets in both inbound directories, duplicate
# detection on, every area a JAM base, every message forwarded to every
# downlink. Prints for each program the messages, wall seconds, messages
# per second and maximum resident memory, then the ratio of the two rates,
# and the disk limit of the same run: the bytes that norvax wrote, written
# once more into fresh files on the same file system and synced, timed.
#
#   bench/toss_vs_crashmail.sh [--messages N] [--areas A] [--packet-kb K] [--bundles B]
#                              [--downlinks D] [--existing] [--row FILE]
#
# Defaults: 100,000 messages over 12 areas in packets of at most 512 KB, all
# loose, two downlinks (2:250/2 and 2:250/20, then 2:250/100 and up), new
# bases. --existing tosses another feed of the same size and areas first,
# unmeasured, by both programs (the bases then hold mail and the duplicate
# table is full of other messages) and measures the toss of the feed after
# it. --row FILE appends the figures as one tab-separated line (the columns
# of bench/toss_scaling.sh) to FILE. Needs scripts/deps and scripts/peers
# (crashmail's i386 build: the amd64 one misreads JAM index files on a
# 64-bit host). Environment:
#   BUILD=dir         the Release build directory (default build-release)
#   NORVA_PEERS_ROOT  the root of the i386 peers (default: what scripts/peers prints)
#   KEEP=1            keep the scratch directory and print its path
#   JOBS=n            parallel compile jobs (default: all cores)
#   TMPDIR            where the scratch directory goes (the disk limit is
#                     measured on its file system)
set -euo pipefail
cd "$(dirname "$0")/.."

messages=100000 areas=12 packetkb=512 bundles=0 downlinks=2 existing=0 row=""
while [ $# -gt 0 ]; do
  case "$1" in
    --messages) messages=$2; shift 2 ;;
    --areas) areas=$2; shift 2 ;;
    --packet-kb) packetkb=$2; shift 2 ;;
    --bundles) bundles=$2; shift 2 ;;
    --downlinks) downlinks=$2; shift 2 ;;
    --existing) existing=1; shift ;;
    --row) row=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

source bench/bench_lib.sh
release_build norvax norvadump norva_make_feed norva_make_bench_system

peers=${NORVA_PEERS_ROOT:-$(scripts/peers)}
crashmail=$peers/usr/bin/crashmail
[ -x "$crashmail" ] || { echo "no i386 crashmail in $peers: run scripts/peers" >&2; exit 1; }
for tool in zip unzip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/deps and scripts/peers" >&2; exit 1; }
done

W=$(mktemp -d -t norva-toss-bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$W"' EXIT

# BENCH.AREA01 and up, as many digits to every number as the last has.
width=${#areas}
tags=$(seq -f "BENCH.AREA%0$((width < 2 ? 2 : width))g" 1 "$areas" | paste -sd,)
"$build/tests/norva_make_bench_system" "$W/norva" --areas "$tags" --downlinks "$downlinks" >/dev/null
# The downlinks' node numbers, in the order norva_make_bench_system gives
# them: 2, 20, then 100 and up.
nodes=()
for ((i = 0; i < downlinks; i++)); do
  case $i in 0) nodes+=(2) ;; 1) nodes+=(20) ;; *) nodes+=($((100 + i - 2))) ;; esac
done

# norvax moves each downlink's packets uncompressed to norva/pkt/<node>/.
# crashmail as 2:250/1: the same areas as JAM bases, each exported to the
# uplink and every downlink, whose packets it does not pack.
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
  # The links of an area, ten to an EXPORT line.
  exports=$(printf '%s\n' 2:250/10 "${nodes[@]/#/2:250/}" | paste -d' ' - - - - - - - - - - |
    sed 's/ *$//; s/^/EXPORT /')
  for tag in ${tags//,/ }; do
    b=${tag,,}
    printf 'AREA "%s" 2:250/1 JAM "%s/msg/%s"\n%s\n' "$tag" "$cm" "${b//[^a-z0-9]/_}" "$exports"
  done
} >"$cm/cm.prefs"

# Active messages of the JAM bases named on standard input, one to a line,
# counted by norvadump.
stored() {
  local n=0 base c
  while IFS= read -r base; do
    [ -e "$base.jhr" ] || continue
    c=$("$build/norvadump" "$base" </dev/null | awk '/^Messages: [0-9]+ active/ {print $2}')
    n=$((n + ${c:-0}))
  done
  echo "$n"
}
# Messages in the finished packets (*.pkt) of directory trees per packet
# destination, counted by norvadump: lines "address count".
forwarded() {
  find "$@" -type f -iname '*.pkt' -print0 | while IFS= read -r -d '' f; do
    "$build/norvadump" --format packet "$f" </dev/null
  done | awk '/^Destination: / {d = $2} /^Message [0-9]/ {n[d]++} END {for (d in n) print d, n[d]}'
}
# The total of the lines of forwarded, and the downlinks that did not get
# the number of messages given.
sum() { awk '{s += $2} END {print s + 0}' "$1"; }
short() {  # forwarded-lines count
  local n c out=""
  for n in "${nodes[@]}"; do
    c=$(awk -v d="2:250/$n" '$1 == d {print $2}' "$1")
    [ "${c:-0}" -eq "$2" ] || out+=" 2:250/$n got ${c:-0} of $2;"
  done
  echo "$out"
}
# The messages that norvax's last run (its summary line) and crashmail's
# runs since its log was removed took for duplicates.
n_dupes() { grep -ao 'Msgbase net: .*' "$W/norva/norva.log" | tail -1 | sed 's/.*dup: \([0-9]*\).*/\1/'; }
c_dupes() { grep -ao 'Duplicate messages: *[0-9]*' "$cm/crashmail.log" | awk '{s += $3} END {print s + 0}'; }
bases() {
  local tag b
  for tag in ${tags//,/ }; do
    b=${tag,,}
    echo "$1/${b//[^a-z0-9]/_}"
  done
}
left() { find "$1" -type f | wc -l; }

toss_norvax() {  # [time file]
  (
    cd "$W/norva"
    unset TZ
    if [ -n "${1:-}" ]; then
      NORVA="$W/norva/" /usr/bin/time -v "$build/norvax" toss >"$W/norvax.out" 2>"$1"
    else
      NORVA="$W/norva/" "$build/norvax" toss >"$W/norvax.out" 2>&1
    fi
  ) || { echo "norvax toss failed:" >&2; tail -20 "$W/norvax.out" "$W/norva/norva.log" >&2; exit 1; }
}
toss_crashmail() {  # [time file]
  local timer=()
  [ -z "${1:-}" ] || timer=(/usr/bin/time -v -o "$1")
  "${timer[@]}" "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >"$W/crashmail.out" 2>&1 ||
    { echo "crashmail toss failed:" >&2; tail -20 "$W/crashmail.out" >&2; exit 1; }
}

# With --existing: another feed of the same areas, tossed by both first and
# checked; its forwarded packets and crashmail's log are then removed so
# that only the measured feed is counted.
n_before=0 c_before=0
if [ "$existing" = 1 ]; then
  "$build/tests/norva_make_feed" "$W/first" --messages "$messages" --areas "$tags" \
    --packet-kb "$packetkb" --bundles "$bundles" --seed 2 | sed -n '1s/^/first feed: /p'
  cp -p "$W"/first/* "$W/norva/inbound/"
  cp -p "$W"/first/* "$cm/in/"
  rm -rf "$W/first"
  toss_norvax
  toss_crashmail
  n_before=$(bases "$W/norva/msgbase" | stored)
  c_before=$(bases "$cm/msg" | stored)
  n_dup=$(n_dupes) c_dup=$(c_dupes)
  if [ $((n_before + n_dup)) -ne "$messages" ] || [ $((c_before + c_dup)) -ne "$messages" ]; then
    echo "the first feed was not stored whole: norvax $n_before and $n_dup duplicates," \
      "crashmail $c_before and $c_dup duplicates, of $messages" >&2
    exit 1
  fi
  [ $((n_dup + c_dup)) -eq 0 ] ||
    echo "first feed: norvax took $n_dup messages for duplicates, crashmail $c_dup" >&2
  find "$W/norva/pkt" "$W/norva/outbound" "$cm/out" -type f -iname '*.pkt' -delete
  rm -f "$cm/crashmail.log"
fi

"$build/tests/norva_make_feed" "$W/feed" --messages "$messages" --areas "$tags" \
  --packet-kb "$packetkb" --bundles "$bundles" | sed -n '1s/^/feed: /p'
cp -p "$W"/feed/* "$W/norva/inbound/"
cp -p "$W"/feed/* "$cm/in/"
rm -rf "$W/feed"

# Size and path of every file of the Norva system but its inbound packets;
# a copy of the system files (all but the bases and the packets) to compare.
files() { find "$W/norva" -path "$W/norva/inbound" -prune -o -type f -printf '%s %P\n' | sort -k2; }
files >"$W/files.before"
mkdir "$W/system.before"
tar -C "$W/norva" --exclude=./inbound --exclude=./msgbase --exclude=./pkt --exclude=./outbound \
  -cf - . | tar -C "$W/system.before" -xf -
sync

toss_norvax "$W/norvax.time"

# The bytes norvax wrote, by kind: the growth of the JAM bases, the
# forwarded packets (and whatever else went to the outbound), and the rest:
# new files whole, other files their growth and the bytes that differ
# within their old size (the duplicate table). Files gone after the run
# (the recovery journal, temporary files) are not counted.
files >"$W/files.after"
read -r b_jam b_pkt b_other < <(awk '
  NR == FNR { size[$2] = $1; next }
  {
    n = $1 > size[$2] ? $1 - size[$2] : 0
    if ($2 ~ /^msgbase\//) jam += n
    else if ($2 ~ /^(pkt|outbound)\//) pkt += n
    else other += n
  }
  END { printf "%d %d %d\n", jam, pkt, other }' "$W/files.before" "$W/files.after")
while IFS= read -r -d '' f; do
  [ -e "$W/norva/$f" ] || continue
  b_other=$((b_other + $({ cmp -l "$W/system.before/$f" "$W/norva/$f" 2>/dev/null || true; } | wc -l)))
done < <(cd "$W/system.before" && find . -type f -printf '%P\0')
rm -rf "$W/system.before"
# The disk limit: the same bytes in fresh files of each kind, written in
# 1 MB blocks and synced (dd conv=fsync), timed as one.
mkdir "$W/limit"
t0=$(date +%s.%N)
for kind in jam:$b_jam pkt:$b_pkt other:$b_other; do
  [ "${kind#*:}" -gt 0 ] || continue
  dd if=/dev/zero of="$W/limit/${kind%%:*}" bs=1M count="${kind#*:}" iflag=count_bytes \
    conv=fsync status=none
done
t1=$(date +%s.%N)
rm -rf "$W/limit"
limit=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')

toss_crashmail "$W/crashmail.time"

n_stored=$(($(bases "$W/norva/msgbase" | stored) - n_before))
forwarded "$W/norva/pkt" "$W/norva/outbound" >"$W/norvax.fwd"
n_fwd=$(sum "$W/norvax.fwd")
n_short=$(short "$W/norvax.fwd" "$n_stored")
n_dup=$(n_dupes)
n_left=$(left "$W/norva/inbound")
c_read=$(grep -o 'Read messages: *[0-9]*' "$cm/crashmail.log" | awk '{s += $3} END {print s + 0}')
c_stored=$(($(bases "$cm/msg" | stored) - c_before))
forwarded "$cm/out" >"$W/crashmail.fwd"
c_fwd=$(sum "$W/crashmail.fwd")
c_short=$(short "$W/crashmail.fwd" "$c_stored")
c_dup=$(c_dupes)
c_left=$(left "$cm/in")

report() {  # name stored forwarded timefile
  awk -v name="$1" -v n="$2" -v f="$3" -v w="$(wall "$4")" -v c="$(cpu "$4")" -v r="$(rss "$4")" \
    'BEGIN { printf "%-9s %7d msgs stored, %7d forwarded, wall %6.2f s (cpu %.2f s), %7.0f msgs/s," \
                    " max RSS %6d KB\n", name, n, f, w, c, (w > 0 ? n / w : 0), r }'
}
report norvax "$n_stored" "$n_fwd" "$W/norvax.time"
report crashmail "$c_stored" "$c_fwd" "$W/crashmail.time"
echo "crashmail log: read $c_read messages;" \
  "$(grep -o 'Duplicate messages: *[0-9]*' "$cm/crashmail.log" | tail -1)"
echo "norvax log: $(grep -o 'Msgbase net: .*' "$W/norva/norva.log" | tail -1)"
ratio=$(awk -v a="$n_stored" -v wa="$(wall "$W/norvax.time")" -v b="$c_stored" \
  -v wb="$(wall "$W/crashmail.time")" 'BEGIN {
  if (wa > 0 && wb > 0 && b > 0) printf "%.2f", (a / wa) / (b / wb); else print "-" }')
echo "ratio norvax/crashmail msgs/s: $ratio"
bytes=$((b_jam + b_pkt + b_other))
per_limit=$(awk -v t="$(wall "$W/norvax.time")" -v l="$limit" 'BEGIN {
  if (l > 0) printf "%.2f", t / l; else print "-" }')
awk -v j="$b_jam" -v p="$b_pkt" -v o="$b_other" -v s="$bytes" 'BEGIN {
  printf "norvax wrote %.1f MB (JAM bases %.1f MB, forwarded packets %.1f MB, other %.2f MB)\n",
    s / 1e6, j / 1e6, p / 1e6, o / 1e6 }'
echo "disk limit $limit s, toss $(wall "$W/norvax.time") s = $per_limit x the limit"

# Every message of the feed stored and forwarded once to every downlink,
# or taken for a duplicate. The feed has none, but a duplicate table that
# keeps 32-bit signatures takes a new message for one by chance: norvax's
# 16,384 slots about once in 262,144 messages. Such a message is reported,
# and the check column says so, but the run stands.
status=0
check=ok
for c in "norvax:$n_stored:$n_dup:$n_fwd:$n_left:$n_short" \
  "crashmail:$c_stored:$c_dup:$c_fwd:$c_left:$c_short"; do
  IFS=: read -r name s dup f left short <<<"$c"
  if [ $((s + dup)) -ne "$messages" ] || [ "$f" -ne $((downlinks * s)) ] || [ "$left" -ne 0 ]; then
    echo "$name did not toss the whole feed: $s of $messages stored, $dup duplicates," \
      "$f of $((downlinks * s)) forwarded, $left inbound files left" >&2
    status=1
  fi
  if [ -n "$short" ]; then
    echo "$name did not forward every stored message once to every downlink:$short" >&2
    status=1
  fi
done
if [ $((n_dup + c_dup)) -gt 0 ]; then
  echo "duplicates in a feed without any: norvax $n_dup, crashmail $c_dup (signatures shared by" \
    "chance)" >&2
  check=dupes:$n_dup/$c_dup
fi
[ "$status" = 0 ] || check=FAILED

if [ -n "$row" ]; then
  awk -v OFS='\t' -v a="$areas" -v d="$downlinks" -v e="$([ "$existing" = 1 ] && echo existing || echo new)" \
    -v m="$messages" -v nw="$(wall "$W/norvax.time")" -v nc="$(cpu "$W/norvax.time")" \
    -v nr="$(rss "$W/norvax.time")" -v cw="$(wall "$W/crashmail.time")" \
    -v cc="$(cpu "$W/crashmail.time")" -v cr="$(rss "$W/crashmail.time")" -v ns="$n_stored" \
    -v cs="$c_stored" -v ratio="$ratio" -v bytes="$bytes" -v limit="$limit" -v pl="$per_limit" \
    -v ok="$check" 'BEGIN {
    print a, d, e, m, nw, nc, (nw > 0 ? int(ns / nw + 0.5) : 0), nr, cw, cc,
      (cw > 0 ? int(cs / cw + 0.5) : 0), cr, ratio, bytes, limit, pl, ok }' >>"$row"
fi
[ -z "${KEEP:-}" ] || echo "kept: $W"
exit $status
