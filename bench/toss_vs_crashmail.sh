#!/usr/bin/env bash
# Tosses one generated echomail feed with norvax and with crashmail and
# compares them: the same packets in both inbound directories, duplicate
# detection on, every area a JAM base, every message forwarded to two
# downlinks. Prints for each program the messages, wall seconds, messages
# per second and maximum resident memory, then the ratio of the two rates.
#
#   bench/toss_vs_crashmail.sh [--messages N] [--areas A] [--packet-kb K] [--bundles B]
#
# Defaults: 100,000 messages over 12 areas in packets of at most 512 KB, all
# loose. Needs scripts/deps and scripts/peers (crashmail's i386 build: the
# amd64 one misreads JAM index files on a 64-bit host). Environment:
#   BUILD=dir         the Release build directory (default build-release)
#   NORVA_PEERS_ROOT  the root of the i386 peers (default: what scripts/peers prints)
#   KEEP=1            keep the scratch directory and print its path
#   JOBS=n            parallel compile jobs (default: all cores)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

messages=100000 areas=12 packetkb=512 bundles=0
while [ $# -gt 0 ]; do
  case "$1" in
    --messages) messages=$2; shift 2 ;;
    --areas) areas=$2; shift 2 ;;
    --packet-kb) packetkb=$2; shift 2 ;;
    --bundles) bundles=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

build=${BUILD:-build-release}
case "$build" in /*) ;; *) build=$src/$build ;; esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j"${JOBS:-$(nproc)}" norvax norvadump norva_make_feed \
  norva_make_bench_system >/dev/null

peers=${NORVA_PEERS_ROOT:-$(scripts/peers)}
crashmail=$peers/usr/bin/crashmail
[ -x "$crashmail" ] || { echo "no i386 crashmail in $peers: run scripts/peers" >&2; exit 1; }
for tool in /usr/bin/time zip unzip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/deps and scripts/peers" >&2; exit 1; }
done

W=$(mktemp -d -t norva-toss-bench.XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$W"' EXIT

tags=$(seq -f 'BENCH.AREA%02g' 1 "$areas" | paste -sd,)
"$build/tests/norva_make_feed" "$W/feed" --messages "$messages" --areas "$tags" \
  --packet-kb "$packetkb" --bundles "$bundles" | sed -n '1s/^/feed: /p'
"$build/tests/norva_make_bench_system" "$W/norva" --areas "$tags" >/dev/null

# norvax moves the downlinks' packets uncompressed to norva/pkt/2/ and
# norva/pkt/20/. crashmail as 2:250/1: the same areas as JAM bases, each
# exported to the uplink and both downlinks, whose packets it does not pack.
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
NODE 2:250/2 "" ""
NODE 2:250/20 "" ""
NETMAIL "NETMAIL" 2:250/1 JAM "$cm/msg/netmail"
AREA "BAD" 2:250/1 JAM "$cm/msg/bad"
C
  for tag in ${tags//,/ }; do
    printf 'AREA "%s" 2:250/1 JAM "%s/msg/%s"\nEXPORT 2:250/10 2:250/2 2:250/20\n' \
      "$tag" "$cm" "$(echo "$tag" | tr 'A-Z.' 'a-z_')"
  done
} >"$cm/cm.prefs"

cp -p "$W"/feed/* "$W/norva/inbound/"
cp -p "$W"/feed/* "$cm/in/"
sync

# Seconds of wall time and KB of maximum resident memory from time -v.
wall() { awk -F': ' '/Elapsed \(wall/ {n = split($2, t, ":"); s = 0;
  for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$1"; }
rss() { awk -F': ' '/Maximum resident/ {print $2}' "$1"; }
cpu() { awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$1"; }
# Active messages of the JAM bases named, counted by norvadump.
stored() {
  local n=0 base c
  for base in "$@"; do
    [ -e "$base.jhr" ] || continue
    c=$("$build/norvadump" "$base" | awk '/^Messages: [0-9]+ active/ {print $2}')
    n=$((n + ${c:-0}))
  done
  echo "$n"
}
# Messages in the finished packets (*.pkt) of directory trees, counted by
# norvadump.
forwarded() {
  local n=0 f c
  while IFS= read -r f; do
    c=$("$build/norvadump" --format packet "$f" | grep -c '^Message [0-9]' || true)
    n=$((n + c))
  done < <(find "$@" -type f -iname '*.pkt')
  echo "$n"
}
bases() { for tag in ${tags//,/ }; do echo "$1/$(echo "$tag" | tr 'A-Z.' 'a-z_')"; done; }

(
  cd "$W/norva"
  unset TZ
  NORVA="$W/norva/" /usr/bin/time -v "$build/norvax" toss >"$W/norvax.out" 2>"$W/norvax.time"
) || { echo "norvax toss failed:" >&2; tail -20 "$W/norvax.out" "$W/norva/norva.log" >&2; exit 1; }
/usr/bin/time -v "$crashmail" SETTINGS "$cm/cm.prefs" TOSS >"$W/crashmail.out" 2>"$W/crashmail.time" ||
  { echo "crashmail toss failed:" >&2; tail -20 "$W/crashmail.out" >&2; exit 1; }

n_stored=$(stored $(bases "$W/norva/msgbase"))
n_fwd=$(forwarded "$W/norva/pkt" "$W/norva/outbound")
n_left=$(find "$W/norva/inbound" -type f | wc -l)
c_read=$(grep -o 'Read messages: *[0-9]*' "$cm/crashmail.log" | awk '{s += $3} END {print s + 0}')
c_stored=$(stored $(bases "$cm/msg"))
c_fwd=$(forwarded "$cm/out")
c_left=$(find "$cm/in" -type f | wc -l)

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
awk -v a="$n_stored" -v wa="$(wall "$W/norvax.time")" -v b="$c_stored" \
  -v wb="$(wall "$W/crashmail.time")" 'BEGIN {
  if (wa > 0 && wb > 0 && b > 0) printf "ratio norvax/crashmail msgs/s: %.2f\n", (a / wa) / (b / wb) }'

status=0
for check in "norvax:$n_stored:$n_fwd:$n_left" "crashmail:$c_stored:$c_fwd:$c_left"; do
  IFS=: read -r name s f left <<<"$check"
  if [ "$s" -ne "$messages" ] || [ "$f" -ne $((2 * messages)) ] || [ "$left" -ne 0 ]; then
    echo "$name did not toss the whole feed: $s of $messages stored, $f of $((2 * messages))" \
      "forwarded, $left inbound files left" >&2
    status=1
  fi
done
[ -z "${KEEP:-}" ] || echo "kept: $W"
exit $status
