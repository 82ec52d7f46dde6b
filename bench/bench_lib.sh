# Shared by the benchmark scripts (sourced, not run): the Release build of
# the targets a script needs, and the figures of a /usr/bin/time -v report.
#   BUILD=dir   the Release build directory (default build-release)
#   JOBS=n      parallel compile jobs (default: all cores)

# Configures and builds the targets into $build (set here).
release_build() {
  build=${BUILD:-build-release}
  case "$build" in /*) ;; *) build=$PWD/$build ;; esac
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" -j"${JOBS:-$(nproc)}" "$@" >/dev/null
  command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing: run scripts/deps" >&2; exit 1; }
}

# Wall seconds, CPU seconds (user + system) and maximum RSS (KB) of a
# report of /usr/bin/time -v.
wall() { awk -F': ' '/Elapsed \(wall/ {n = split($2, t, ":"); s = 0;
  for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$1"; }
cpu() { awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$1"; }
rss() { awk -F': ' '/Maximum resident/ {print $2}' "$1"; }
