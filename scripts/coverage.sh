#!/usr/bin/env bash
# Line and branch coverage, counted by gcov and summed up by gcovr.
#
#   bash scripts/coverage.sh [text|windows]     (both when no part is named)
#
# text: core/text, built natively with g++ --coverage, counted over the unit
# tests and a replay of every fuzz target's committed corpus (a few minutes).
# The reports land in build/coverage-native/coverage-text.txt (lines) and
# coverage-text-branches.txt (branches, with the lines of those not taken).
#
# windows: the rest of core/ and the operations in core/ops, cross-built
# with mingw-w64 and --coverage and counted over the Windows test binaries
# that drive them, run under Wine. The reports land in
# build/coverage-windows: coverage-core.txt and coverage-core-branches.txt
# (core/ without core/text), coverage-ops.txt and coverage-ops-branches.txt.
# The window's own tests, which need a display, are not run: the operations
# they reach are driven without a window by the operations' own tests and
# the command line's. About 15 minutes to build from nothing and 35 to run
# on two cores.
#
# The summaries are printed. Throw and unreachable branches, which gcc adds
# for every call that may throw, are left out of the branch figures.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
part=${1:-all}
case $part in
  text | windows | all) ;;
  *)
    echo "usage: coverage.sh [text|windows]" >&2
    exit 2
    ;;
esac

# Writes a line report and a branch report for the files that the gcovr
# options select, and prints the summary.
report() {
  local dir=$1 name=$2 gcov=$3
  shift 3
  local common=(-r "$root" "$dir" --gcov-executable "$gcov" "$@"
    --exclude-throw-branches --exclude-unreachable-branches)
  gcovr "${common[@]}" --print-summary -o "$dir/coverage-$name.txt"
  gcovr "${common[@]}" --branches -o "$dir/coverage-$name-branches.txt"
}

if [ "$part" != windows ]; then
  native=build/coverage-native
  cmake -S . -B "$native" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=Debug -DBVL_COVERAGE=ON -DBVL_FUZZ_REPLAY=ON >/dev/null
  cmake --build "$native"
  find "$native" -name '*.gcda' -delete
  ctest --test-dir "$native" -j 2 --output-on-failure
  echo "== core/text (unit tests and the fuzz corpora, natively)"
  report "$native" text gcov --filter 'core/text/'
fi

if [ "$part" != text ]; then
  # The gcov of the compiler the toolchain file names, so that the counts'
  # format is the one it wrote.
  gcov=x86_64-w64-mingw32-gcov-posix
  command -v "$gcov" >/dev/null || {
    echo "coverage.sh: $gcov not found (Debian: gcc-mingw-w64-x86-64-posix)" >&2
    exit 1
  }
  windows=build/coverage-windows
  cmake -S . -B "$windows" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Debug -DBVL_COVERAGE=ON >/dev/null
  cmake --build "$windows"
  find "$windows" -name '*.gcda' -delete
  # Every test binary but the window's own (ui_*), so that a new one counts
  # without a change here. The crash tests kill some of their runners on
  # purpose, and a killed process counts nothing. Each object's .gcda path
  # is an absolute Unix path; Wine opens such a path as the host file, so
  # the counts land beside the objects whatever the process's current
  # drive. libgcov locks each .gcda while it merges into it, so test
  # binaries may end at the same time.
  # A test that fails (an unoptimised build is slow) still counts what it
  # ran: the figures come out all the same, after the failure's report.
  ctest --test-dir "$windows" -j 2 --output-on-failure -E '^ui_' ||
    echo "coverage.sh: some Windows tests failed; see above" >&2
  echo "== core/ without core/text (Windows test binaries under Wine)"
  report "$windows" core "$gcov" --filter 'core/' --exclude 'core/text/'
  echo "== core/ops"
  report "$windows" ops "$gcov" --filter 'core/ops/'
fi
