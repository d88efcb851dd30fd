#!/usr/bin/env bash
# A long fuzzing run of every target (default 600 s each, two at a time),
# starting from the committed seeds. New inputs collect in
# build/fuzz/campaign/<target>; findings are written there as crash-* files.
# Afterwards each target's corpus is minimised into
# build/fuzz/campaign/<target>.min, from which the inputs worth keeping can
# be copied to fuzz/corpus/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}

cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBVL_TESTS=OFF -DBVL_SANITIZE=ON \
  -DBVL_FUZZ=ON >/dev/null
cmake --build build/fuzz >/dev/null

targets=$(sed -n '/^set(BVL_FUZZ_TARGETS/,/^)/p' fuzz/CMakeLists.txt |
  grep -o 'fuzz_[a-z_]*')
campaign=$PWD/build/fuzz/campaign
mkdir -p "$campaign"

run() {
  local target=$1
  mkdir -p "$campaign/$target"
  (cd "$campaign" &&
    "../fuzz/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$target-" \
      "$target" "../../../fuzz/corpus/$target" \
      >"$target.log" 2>&1) || echo "$target: FINDING, see $campaign/$target.log"
  rm -rf "$campaign/$target.min" && mkdir -p "$campaign/$target.min"
  "build/fuzz/fuzz/$target" -merge=1 "$campaign/$target.min" \
    "fuzz/corpus/$target" "$campaign/$target" >/dev/null 2>&1 || true
  # The coverage the run started from (the seeds read) and ended with.
  local start end
  start=$(grep -m1 'INITED' "$campaign/$target.log" | grep -o 'cov: [0-9]* ft: [0-9]*' || true)
  end=$(grep -E '^#[0-9]+' "$campaign/$target.log" | tail -1 | grep -o 'cov: [0-9]* ft: [0-9]*' || true)
  printf '%-24s %s runs, corpus %s -> %s files, %s -> %s\n' "$target" \
    "$(grep -o 'stat::number_of_executed_units: [0-9]*' "$campaign/$target.log" | grep -o '[0-9]*$')" \
    "$(ls "$campaign/$target" | wc -l)" "$(ls "$campaign/$target.min" | wc -l)" \
    "${start:-?}" "${end:-?}"
}

set -- $targets
while [ $# -gt 0 ]; do
  run "$1" &
  if [ $# -gt 1 ]; then run "$2" & fi
  wait
  shift; if [ $# -gt 0 ]; then shift; fi
done
