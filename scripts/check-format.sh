#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format (the
# root .clang-format) makes of it; the copied conformance data is not ours.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' ':!:tests/data/**' |
  xargs -0 clang-format --dry-run --Werror
