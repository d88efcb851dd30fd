#!/usr/bin/env bash
# Line and branch coverage, counted by gcov and summed up by gcovr.
#
#   bash scripts/coverage.sh
#
# core/text: built natively with g++ --coverage, counted over the unit tests
# and a replay of every fuzz target's committed corpus (a few minutes).
#
# The reports land in build/coverage-native/coverage-text.txt (lines) and
# coverage-text-branches.txt (branches, with the lines of those not taken);
# the summary is printed. Throw and unreachable branches, which gcc adds for
# every call that may throw, are left out of the branch figures.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

native=build/coverage-native
cmake -S . -B "$native" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Debug -DBVL_COVERAGE=ON -DBVL_FUZZ_REPLAY=ON >/dev/null
cmake --build "$native"
find "$native" -name '*.gcda' -delete
ctest --test-dir "$native" -j 2 --output-on-failure
echo "== core/text (unit tests and the fuzz corpora, natively)"
gcovr -r "$root" "$native" --filter 'core/text/' \
  --exclude-throw-branches --exclude-unreachable-branches \
  --print-summary -o "$native/coverage-text.txt"
gcovr -r "$root" "$native" --filter 'core/text/' \
  --exclude-throw-branches --exclude-unreachable-branches \
  --branches -o "$native/coverage-text-branches.txt"

