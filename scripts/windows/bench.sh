#!/usr/bin/env bash
# Times Open, Save and the two sorts of the main window at a million records (bench/
# snedar_bench) in the Windows build under Wine and in the Linux build, from the same source,
# the two taking turns, and prints the figures side by side: the median of the runs' medians
# and their spread, (max - min) / median. The Windows benchmark is built into
# build-windows-bench/ (Release, with Qt from build-qt.sh's cache; CI's build-windows/ is left
# alone), the Linux one into build-bench-linux/ (Release). Not a test: it fails only when a
# build or a run fails. Installs the Debian packages that are missing.
#
#   scripts/windows/bench.sh [--runs N] [--repeats R] [--records N]
#
# --runs: how many times each build runs the benchmark (5), the two taking turns; --repeats:
# the benchmark's own runs of each figure, of which it prints the median (5; 25 for figures
# under 20 ms); --records: the file's size (1000000). Each run's whole output is kept in
# build-windows-bench/runs/. Every run is pinned to the processors this script is given: start
# it under `taskset -c LIST` to keep it off some, the Wine server with it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."

runs=5
repeats=5
records=1000000
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    --records) records=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--repeats R] [--records N]" >&2; exit 2 ;;
  esac
done

windows_dir=${SNEDAR_BUILD_DIR:-build-windows-bench}
linux_dir=${SNEDAR_LINUX_BUILD_DIR:-build-bench-linux}
jobs=${SNEDAR_JOBS:-4}
. "$here/common.sh"
packages=(cmake ninja-build g++ g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libxxhash-dev zlib1g-dev
          qt6-base-dev qt6-svg-dev wine wine64 fonts-wine locales fp-utils)
install_missing "${packages[@]}"
make_russian_locale

# The two builds of the same source, Release, warnings as errors as in CI.
qt=$("$here/build-qt.sh" | tail -n 1)
host_dir=$windows_dir/host
cmake -S . -B "$host_dir" -G Ninja -DSNEDAR_TESTS=OFF -DSNEDAR_BENCH=OFF >/dev/null
cmake --build "$host_dir" --target snedar_render_icon -j "$jobs" >/dev/null
cmake -S . -B "$windows_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DSNEDAR_WINDOWS_QT="$qt" \
      -DSNEDAR_RENDER_ICON="$PWD/$host_dir/tools/snedar_render_icon" \
      -DSNEDAR_TESTS=OFF -DSNEDAR_BENCH=ON -DSNEDAR_WERROR="${SNEDAR_WERROR:-ON}" >/dev/null
cmake --build "$windows_dir" --target snedar_bench -j "$jobs"
cmake -S . -B "$linux_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DSNEDAR_TESTS=OFF -DSNEDAR_BENCH=ON -DSNEDAR_WERROR="${SNEDAR_WERROR:-ON}" >/dev/null
cmake --build "$linux_dir" --target snedar_bench -j "$jobs"

use_wine_prefix "$PWD/$windows_dir/wine"
# Wine passes no Unix variable beginning with QT_; WINEQT_X arrives as QT_X. The benchmark
# picks the offscreen platform itself.
export WINEQT_QPA_FONTDIR='C:\windows\Fonts' WINEQT_FORCE_STDERR_LOGGING=1
# One Wine server for every run, started here so that it keeps to the same processors.
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
timeout 60 wine cmd /c exit >/dev/null 2>&1 || true  # a prefix's first program may be slow to end

figures=("Open (N2Click)" "Save (N11Click)" "Sort descending (C1Click)" "Sort ascending (N10Click)")
arguments=(--records "$records" --repeats "$repeats" --separator ,)
for f in "${figures[@]}"; do arguments+=(--only "$f"); done

out=$windows_dir/runs
files=$out/files  # the record files of both, in one folder of one disk
rm -rf "$out"
mkdir -p "$files"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for i in $(seq "$runs"); do
  echo "Run $i of $runs: Linux"
  "$linux_dir/bin/snedar_bench" "${arguments[@]}" --dir "$PWD/$files" >"$out/linux-$i.txt" 2>"$out/linux-$i.err"
  echo "Run $i of $runs: Windows under Wine"
  wine "$windows_dir/bin/snedar_bench.exe" "${arguments[@]}" --dir "$(winepath -w "$PWD/$files")" \
    >"$out/windows-$i.txt" 2>"$out/windows-$i.err"
done
rm -rf "$files"
export LC_ALL=C  # the figures below are read and printed with a decimal point

# The benchmark's row of a figure: | figure | records | command ms | baseline ms | ratio | ...
# (on Linux under LANG=ru_RU.UTF-8, as the Windows build runs, with a decimal comma)
values() {  # values SYSTEM FIGURE COLUMN: that column's number from every run
  local f
  for f in "$out/$1"-*.txt; do
    awk -F'|' -v figure="$2" -v records="$records" -v column="$3" '
      { name = $2; gsub(/^ +| +$/, "", name); n = $3 + 0 }
      name == figure && n == records { v = $column; sub(/,/, ".", v); gsub(/[^0-9.]/, "", v); print v; exit }' "$f"
  done
}
summary() {  # summary NUMBERS...: "median (spread %)"
  printf '%s\n' "$@" | sort -g | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) { printf "–"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%.2f ms (%.0f %%)", m, (m > 0 ? 100 * (v[NR] - v[1]) / m : 0)
    }'
}
median_of() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo
echo "snedar_bench ${arguments[*]} --dir FOLDER"
echo "$(date '+%Y-%m-%d %H:%M'), $(nproc) of $(nproc --all) processors ($(taskset -cp $$ | sed 's/.*: //')),"\
     "$(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1), load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo "$(wine --version); Qt for Windows $(basename "$qt"); Qt for Linux $(dpkg-query -W -f='${Version}' qt6-base-dev)"
echo "$runs runs each, taking turns; each run the median of its own $repeats ($((repeats * 5)) under 20 ms)"
echo
echo "| At $records records | Linux (spread) | Windows under Wine (spread) | Wine / Linux | Baseline: Linux | Baseline: Wine | × baseline: Linux / Wine |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for f in "${figures[@]}"; do
  mapfile -t linux < <(values linux "$f" 4)
  mapfile -t windows < <(values windows "$f" 4)
  mapfile -t linux_base < <(values linux "$f" 5)
  mapfile -t windows_base < <(values windows "$f" 5)
  mapfile -t linux_ratio < <(values linux "$f" 6)
  mapfile -t windows_ratio < <(values windows "$f" 6)
  if [ ${#linux[@]} -eq 0 ] || [ ${#windows[@]} -eq 0 ]; then
    echo "| $f | no figure: see $out |"
    continue
  fi
  ratio=$(awk -v w="$(median_of "${windows[@]}")" -v l="$(median_of "${linux[@]}")" 'BEGIN { printf "%.2f", w / l }')
  echo "| $f | $(summary "${linux[@]}") | $(summary "${windows[@]}") | $ratio |" \
       "$(summary "${linux_base[@]}") | $(summary "${windows_base[@]}") |" \
       "$(median_of "${linux_ratio[@]}") / $(median_of "${windows_ratio[@]}") |"
done
