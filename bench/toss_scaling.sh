#!/usr/bin/env bash
# Runs the scaling rows of the toss benchmark against crashmail
# (bench/toss_vs_crashmail.sh, one run of both programs per row), prints them
# as one table, writes them as a data file and draws the plot: messages per
# second against areas and against downlinks, norvax and crashmail.
#
#   bench/toss_scaling.sh [--quick] [--plot DATA]
#
# Rows (100,000 messages in packets of at most 512 KB unless said):
#   20 areas with 1, 2 and 10 downlinks, and with 50 downlinks (20,000
#   messages: about 2 GB of forwarded packets for each program);
#   20, 2,000 and 5,000 areas with 2 downlinks, new and existing bases.
# --quick runs every row with 2,000 messages (1,000 with 50 downlinks): it
# shows that the script works, its figures are no measurement. --plot DATA
# only draws the plot of a data file written before.
#
# Writes docs/toss-scaling.dat and docs/toss-scaling.png (--quick:
# toss-scaling-quick.dat and .png in the build directory). The plot needs
# gnuplot (Debian package gnuplot-nox, installed by scripts/deps).
# Environment: BUILD, NORVA_PEERS_ROOT, JOBS and TMPDIR as for
# bench/toss_vs_crashmail.sh; a row needs up to about 8 GB free in TMPDIR.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0 plot_only=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --plot) plot_only=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

columns="areas downlinks bases messages norvax_wall_s norvax_cpu_s norvax_msgs_s norvax_rss_kb"
columns+=" crashmail_wall_s crashmail_cpu_s crashmail_msgs_s crashmail_rss_kb ratio bytes_written"
columns+=" disk_limit_s toss_per_limit check"

# Draws the two panels of data into png: messages per second against areas
# (2 downlinks; new and existing bases) and against downlinks (20 areas, new
# bases), both axes logarithmic. Rows that failed their check are left out.
draw() {  # data png
  if ! command -v gnuplot >/dev/null; then
    echo "gnuplot is missing: run scripts/deps (or apt-get install gnuplot-nox), then" \
      "bench/toss_scaling.sh --plot $1" >&2
    return 1
  fi
  # The rows of one panel's line: "x norvax-msgs/s crashmail-msgs/s".
  areas_rows() { awk -F'\t' -v b="$2" '!/^#/ && $17 ~ /^(ok|dupes)/ && $2 == 2 && $3 == b {print $1, $7, $11, $4}' "$1" | sort -n; }
  links_rows() { awk -F'\t' '!/^#/ && $17 ~ /^(ok|dupes)/ && $1 == 20 && $3 == "new" {print $2, $7, $11, $4}' "$1" | sort -n; }
  # "a/b/c" of column n of rows.
  joined() { awk -v n="$2" '{printf "%s%s", (NR > 1 ? "/" : ""), $n}' "$1"; }
  # One panel: plot commands for the data blocks that have rows.
  panel() {  # name:title...
    local spec plots=()
    for spec in "$@"; do
      [ -s "$tmp/${spec%%:*}" ] || continue
      plots+=("'$tmp/${spec%%:*}' using 1:2 with linespoints lw 2 pt 7 title \"norvax${spec#*:}\"")
      plots+=("'$tmp/${spec%%:*}' using 1:3 with linespoints lw 2 pt 5 dt 2 title \"crashmail${spec#*:}\"")
    done
    if [ ${#plots[@]} -gt 0 ]; then
      (IFS=,; echo "plot ${plots[*]}")
    else
      echo 'set label 1 "no rows" at graph 0.5, 0.5 center; plot 1/0 notitle; unset label 1'
    fi
  }
  local tmp
  tmp=$(mktemp -d -t norva-toss-plot.XXXXXX)
  areas_rows "$1" new >"$tmp/new"
  areas_rows "$1" existing >"$tmp/existing"
  links_rows "$1" >"$tmp/links"
  {
    cat <<G
set terminal pngcairo size 1400,560 font "sans,10"
set output "$2"
set multiplot layout 1,2 title "norvax toss against crashmail: messages per second (wall time)"
set logscale xy
set ytics ($(for e in 1 10 100 1000 10000 100000 1000000; do for k in 1 2 5; do
  printf '"%d" %d, ' $((k * e)) $((k * e)); done; done | sed 's/, $//'))
set grid
set key bottom left box opaque
set ylabel "messages per second"
set title "against areas"
set xlabel "areas (2 downlinks; messages at $(joined "$tmp/new" 1): $(joined "$tmp/new" 4))"
set xrange [10:10000]
G
    panel "new:, new bases" "existing:, existing bases"
    cat <<G
set title "against downlinks"
set xlabel "downlinks (20 areas, new bases; messages at $(joined "$tmp/links" 1): $(joined "$tmp/links" 4))"
set xrange [0.7:80]
G
    panel "links:"
    echo "unset multiplot"
  } >"$tmp/plot.gnuplot"
  if ! gnuplot "$tmp/plot.gnuplot"; then
    echo "gnuplot failed on $tmp/plot.gnuplot" >&2
    return 1
  fi
  rm -rf "$tmp"
  echo "plot: $2"
}

# The rows of data as a table.
table() {  # data
  awk -F'\t' '
    BEGIN {
      printf "%-5s %-5s %-8s %-7s | %-35s | %-25s | %-5s | %-8s %-7s %-7s\n", "", "", "", "",
        "norvax", "crashmail", "", "written", "disk", "toss/"
      printf "%5s %5s %-8s %7s | %7s %6s %9s %9s | %7s %9s %7s | %5s | %8s %7s %7s %s\n",
        "areas", "links", "bases", "msgs", "wall s", "cpu s", "msgs/s", "RSS MB", "wall s",
        "msgs/s", "RSS MB", "ratio", "MB", "limit s", "limit", "check"
    }
    /^#/ { next }
    {
      printf "%5s %5s %-8s %7s | %7s %6s %9s %9.1f | %7s %9s %7.1f | %5s | %8.1f %7s %7s %s\n",
        $1, $2, $3, $4, $5, $6, $7, $8 / 1024, $9, $11, $12 / 1024, $13, $14 / 1e6, $15, $16, $17
      if (usual == "") usual = $4
      if ($4 != usual) odd = odd sprintf("(%s downlinks, %s areas: %s messages, the other rows %s)\n",
        $2, $1, $4, usual)
    }
    END {
      printf "%s", odd
      print "links: downlinks; ratio: norvax msgs/s over crashmail msgs/s; written: the bytes" \
        " norvax wrote; disk limit: the same bytes written into fresh files and synced;" \
        " toss/limit: norvax wall time over the disk limit; check dupes:N/M: messages norvax and" \
        " crashmail took for duplicates by the chance of their signatures"
    }' "$1"
}

if [ -n "$plot_only" ]; then
  case "$plot_only" in *.dat) png=${plot_only%.dat}.png ;; *) png=$plot_only.png ;; esac
  draw "$plot_only" "$png"
  exit
fi

source bench/bench_lib.sh
release_build norvax norvadump norva_make_feed norva_make_bench_system

if [ "$quick" = 1 ]; then
  data=$build/toss-scaling-quick.dat
  m=2000 m50=1000
else
  data=docs/toss-scaling.dat
  m=100000 m50=20000
fi
png=${data%.dat}.png
rows=(
  "20 1 new $m" "20 2 new $m" "20 10 new $m" "20 50 new $m50"
  "20 2 existing $m"
  "2000 2 new $m" "2000 2 existing $m"
  "5000 2 new $m" "5000 2 existing $m"
)

scratch=${TMPDIR:-/tmp}
free_kb=$(df -Pk "$scratch" | awk 'NR == 2 {print $4}')
if [ "$quick" = 0 ] && [ "$free_kb" -lt $((10 * 1024 * 1024)) ]; then
  echo "only $((free_kb / 1024)) MB free in $scratch: the rows need up to about 8 GB" >&2
  exit 1
fi

rows_file=$(mktemp -t norva-toss-scaling.XXXXXX)
trap 'rm -f "$rows_file"' EXIT
status=0
for r in "${rows[@]}"; do
  read -r areas downlinks bases messages <<<"$r"
  echo "== $areas areas, $downlinks downlinks, $bases bases, $messages messages"
  args=(--messages "$messages" --areas "$areas" --downlinks "$downlinks" --row "$rows_file")
  [ "$bases" = new ] || args+=(--existing)
  before=$(wc -l <"$rows_file")
  if ! bench/toss_vs_crashmail.sh "${args[@]}"; then
    status=1
    # A run that ended before its row: the row says so.
    [ "$(wc -l <"$rows_file")" -gt "$before" ] ||
      printf '%s\t%s\t%s\t%s\t-\t-\t0\t0\t-\t-\t0\t0\t-\t0\t-\t-\tFAILED\n' \
        "$areas" "$downlinks" "$bases" "$messages" >>"$rows_file"
  fi
done

{
  echo "# norvax toss against crashmail, $(date -u '+%Y-%m-%d %H:%M UTC')," \
    "commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$([ "$quick" = 1 ] && echo ', --quick')"
  echo "# $columns" | tr ' ' '\t' | sed 's/^#\t/# /'
  cat "$rows_file"
} >"$data"
echo
table "$data"
echo "data: $data"
draw "$data" "$png" || status=1
exit $status
