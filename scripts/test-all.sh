#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: the Windows
# test binaries under Wine, the same unit tests natively under AddressSanitizer
# and UBSan, and a short run of every fuzz target. Also builds the benchmarks
# so they cannot rot. Stops at the first failure with a non-zero exit.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${BVL_SKIP_INSTALL:-0}" != 1 ]; then
  bash scripts/install-deps.sh
fi

step() { printf '\n==== %s\n' "$*"; }

step "Formatting (clang-format)"
bash scripts/check-format.sh

step "Windows build (mingw-w64) and its tests under Wine"
bash scripts/build-windows.sh
ctest --test-dir build/windows --output-on-failure -j 2

step "The zip a mod author ships (dist)"
bash scripts/build-windows.sh --target dist
python3 -c 'import sys, zipfile; names = zipfile.ZipFile(sys.argv[1]).namelist(); folder = "BrisvelVeldrinInstaller/"; assert all(folder + n in names for n in ("BrisvelVeldrinInstaller.exe", "BrisvelVeldrinCli.exe", "README.txt")) and len(names) == 96, names' \
  build/windows/dist/BrisvelVeldrinInstaller.zip

step "Native unit tests under AddressSanitizer and UBSan"
cmake -S . -B build/native-asan -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Debug -DBVL_SANITIZE=ON
cmake --build build/native-asan
ctest --test-dir build/native-asan --output-on-failure -j 2

step "Fuzz targets (clang with libc++), a short run each"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBVL_TESTS=OFF -DBVL_SANITIZE=ON \
  -DBVL_FUZZ=ON
cmake --build build/fuzz
ctest --test-dir build/fuzz --output-on-failure -j 2

step "Benchmarks (built, not run)"
cmake -S . -B build/bench -G Ninja -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=Release -DBVL_TESTS=OFF -DBVL_BENCH=ON
cmake --build build/bench

step "All tests passed"
