#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo run need. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root (it calls apt-get)" >&2
  exit 1
fi
apt-get update
apt-get install -y --no-install-recommends \
  ca-certificates cmake ninja-build make g++ git python3 \
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
  googletest libgtest-dev libbenchmark-dev rapidjson-dev \
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev \
  wine wine64 fonts-wine xvfb xauth x11-utils fonts-nanum imagemagick \
  unicode-data clang-format gcovr
