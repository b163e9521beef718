#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $SNEDAR_FUZZ_BUILD_DIR) and
# runs each for a bounded time on a copy of its seed corpus from fuzz/corpus/, so that the
# repository stays as it was. Fails when a target finds a crash, a hang or a leak; the input
# that did it is left in the build folder's fuzz-run/<target>/.
#
#   ./scripts/fuzz.sh            20 seconds a target
#   ./scripts/fuzz.sh 300        5 minutes a target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${SNEDAR_FUZZ_SECONDS:-20}}
build_dir=${SNEDAR_FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_record_file fuzz_number_text fuzz_completion fuzz_journal fuzz_history)

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing; ./scripts/setup.sh installs it" >&2
  exit 2
fi

cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ \
  -DSNEDAR_FUZZ=ON -DSNEDAR_GUI=OFF -DSNEDAR_TESTS=OFF -DSNEDAR_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target "${targets[@]}" -j "$(nproc)"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=()
for target in "${targets[@]}"; do
  run_dir=$build_dir/fuzz-run/$target
  rm -rf "$run_dir"
  mkdir -p "$run_dir/corpus"
  cp fuzz/corpus/"$target"/* "$run_dir/corpus/"
  echo "== $target: $seconds s"
  if ! "$build_dir/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$run_dir/" "$run_dir/corpus" >"$run_dir/log" 2>&1; then
    failed+=("$target")
    tail -n 40 "$run_dir/log"
    echo "== $target FAILED: see $run_dir/log and the input saved in $run_dir/" >&2
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$run_dir/log" | tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: no crash in ${#targets[@]} targets"
