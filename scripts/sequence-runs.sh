#!/usr/bin/env bash
# Long runs of the random sequences of operations, one after another:
#
#   bash scripts/sequence-runs.sh [steps] [seed...]
#
# Defaults: 500 steps, seeds 21 22 23 24 (about 2 to 4 minutes per 100 steps
# under Wine on two cores). Builds what it needs into build/windows first.
# Each run prints its table of operations, kills and findings; the logs stay
# in build/windows/sequence-runs/seed-<seed>.log. The exit code is 1 when a
# run failed; its log names the step and how to replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
steps=${1:-500}
shift || true
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(21 22 23 24)

bash scripts/build-windows.sh --target sequence_tests --target crash_runner \
  >/dev/null
logs=$PWD/build/windows/sequence-runs
mkdir -p "$logs"
failed=0
for seed in "${seeds[@]}"; do
  echo "== seed $seed, $steps steps"
  start=$(date +%s)
  if (cd build/windows/tests/crash &&
    BVL_WINEPREFIX=$PWD/../../wineprefix BVL_SEQ_SEED=$seed \
      BVL_SEQ_STEPS=$steps bash ../../../../scripts/wine-run.sh \
      sequence_tests.exe --gtest_brief=1) >"$logs/seed-$seed.log" 2>&1; then
    result=passed
  else
    result=FAILED
    failed=1
  fi
  # The table the test prints at its end.
  sed -n '/^sequence test/,$p' "$logs/seed-$seed.log" | grep -v '^\[' || true
  echo "seed $seed: $result in $(($(date +%s) - start)) s"
done
exit $failed
