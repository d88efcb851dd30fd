#!/usr/bin/env bash
# Runs every benchmark in one go, for the performance report: the text engine
# against memcpy and the patch-and-revalidate path natively (Google
# Benchmark), the patch path natively beside the same program under Wine and
# beside jsonc-parser under node, then the install's file work against its
# floor, the backup listing and an install's peak memory under Wine, and the
# status bar's reading of targets with class timelines of 1 to 250 MB under
# Wine (time, peak memory, how soon a stop ends it). Builds what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

echo "==== machine"
uname -srm
grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'
echo "cores: $(nproc)"
wine --version

cmake -S . -B build/bench -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Release -DBVL_TESTS=OFF -DBVL_BENCH=ON >/dev/null
cmake --build build/bench >/dev/null
bash scripts/build-windows.sh --target install_bench patch_path_bench \
  reading_bench >/dev/null

timeline_json=$(mktemp)
trap 'rm -f "$timeline_json"' EXIT
for bench in jsonc_bench timeline_bench; do
  echo "==== $bench"
  # Interleaved repetitions spread a neighbour's load over all benchmarks
  # alike, so that ratios within the run hold.
  "build/bench/bench/$bench" --benchmark_repetitions="$runs" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$timeline_json" --benchmark_out_format=json
done

echo "==== the install's patch and validation against its goals (medians above)"
# From timeline_bench's own output: the one pass the install runs against
# RapidJSON's parse, replace and write (both builds) on every shape, and
# against 1.2 GB/s.
python3 - "$timeline_json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
speed = {}
for run in runs:
    if run.get("aggregate_name") == "median" and "label" in run:
        name = run["run_name"].split("/")[0]
        speed[(name, run["label"])] = run["bytes_per_second"] / 1e6
shapes = sorted({label for (name, label) in speed
                 if name == "BM_PatchValidatedOnePass"})
print(f"{'shape':<12} {'one pass':>10} {'two passes':>11} {'RapidJSON':>10}"
      f" {'ratio':>6} {'SSE2':>10} {'ratio':>6}  goals (1.2 GB/s, 3 x)")
for shape in shapes:
    one = speed[("BM_PatchValidatedOnePass", shape)]
    two = speed[("BM_PatchAndValidate", shape)]
    rapid = speed[("BM_RapidJSONParseReplaceWrite", shape)]
    sse2 = speed[("BM_RapidJSONSse2ParseReplaceWrite", shape)]
    met = one >= 1200 and one >= 3 * rapid and one >= 3 * sse2
    print(f"{shape:<12} {one:7.0f} MB/s {two:8.0f} MB/s {rapid:7.0f} MB/s"
          f" {one / rapid:6.2f} {sse2:7.0f} MB/s {one / sse2:6.2f}"
          f"  {'met' if met else 'NOT met'}")
PY

echo "==== patch_path_bench: native, under Wine, and Wine / native"
native=$(mktemp)
wine=$(mktemp)
trap 'rm -f "$native" "$wine" "$timeline_json"' EXIT
build/bench/bench/patch_path_bench 25 >"$native"
(cd build/windows && BVL_WINEPREFIX=$PWD/wineprefix \
  bash ../../scripts/wine-run.sh patch_path_bench.exe 25) >"$wine"
# Lines are "step shape microseconds"; the checksum lines are left out.
paste "$native" "$wine" | awk 'NF == 6 {
  printf "%-20s %-12s %10.1f us %10.1f us %6.2f\n", $1, $2, $3, $6, $6 / $3 }'

echo "==== jsonc-parser (node): beside the native patch path, and node / native"
# The same job done the usual way in JavaScript, on the same shapes and with
# the value the patch writes. A peer, not a step of the install: without node
# or npm it is left out and the run goes on.
jsonc_parser() {
  local patch_runs=25 # as patch_path_bench above
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "node or npm not found: skipped"
    return 0
  fi
  if [ ! -d bench/jsonc_parser/node_modules ]; then
    (cd bench/jsonc_parser && npm install --no-audit --no-fund >/dev/null) ||
      return 1
  fi
  build/bench/bench/write_shapes "$shapes" || return 1
  node bench/jsonc_parser/bench.mjs "$shapes" "$patch_runs" >"$node_lines" ||
    return 1
  # Node's steps against the native ones doing the same work; node's lines
  # carry MB/s as a fourth field.
  awk 'NR == FNR { if (NF == 3) native[$1 " " $2] = $3; next }
    NF == 4 {
      step = "patch"
      if ($1 == "jsonc-parser-modify+parse") step = "onepass"
      if ($1 == "jsonc-parser-parse") step = "validate"
      mine = native[step " " $2]
      ratio = mine > 0 ? $3 / mine : 0
      printf "%-27s %-12s %10.1f us %8.1f MB/s   %-15s %8.1f us %8.1f\n",
        $1, $2, $3, $4, step, mine, ratio
    }' "$native" "$node_lines"
}
shapes=$(mktemp -d)
node_lines=$(mktemp)
trap 'rm -f "$native" "$wine" "$node_lines" "$timeline_json"; rm -rf "$shapes"' EXIT
jsonc_parser || echo "jsonc-parser: failed (see above): skipped"

echo "==== install_bench (under Wine)"
cd build/windows
BVL_WINEPREFIX=$PWD/wineprefix bash ../../scripts/wine-run.sh \
  install_bench.exe "$runs"

echo "==== reading_bench (under Wine)"
# Each reading in a process of its own; one timeline of up to 250 MiB at a
# time in Wine's temp folder.
BVL_WINEPREFIX=$PWD/wineprefix bash ../../scripts/wine-run.sh reading_bench.exe
