#!/usr/bin/env bash
# Installs what a fresh machine lacks to build and test orvanta: the Debian
# packages of the C++ core's libraries and tools, and the Python test tools.
set -euo pipefail

APT_PACKAGES=(g++ cmake ninja-build pkg-config nlohmann-json3-dev libfmt-dev libssl-dev libcurl4-openssl-dev iproute2 util-linux)
# The fuzz targets alone need clang (with its libFuzzer runtime); the build
# and the tests do not, so only `make fuzz` asks for it.
if [ "${1:-}" = "--fuzz" ]; then
  APT_PACKAGES+=(clang)
fi

# numpy is a reference in the pattern generator's tests and benchmark.
PIP_PACKAGES=(pytest pytest-timeout numpy)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" = "0" ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

PY=${PYTHON:-python3}
need=()
for p in "${PIP_PACKAGES[@]}"; do
  "$PY" -m pip show -q "$p" >/dev/null 2>&1 || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  "$PY" -m pip install -q "${need[@]}"
fi

# A build outside pip (make dev) needs pip's build requirements at hand:
# they are read from pyproject.toml, where their versions are written once.
if [ "${1:-}" = "--dev" ]; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  mapfile -t build_reqs < <(sed -n 's/^requires = \[\(.*\)\].*/\1/p' "$here/pyproject.toml" | tr ',' '\n' | tr -d ' "')
  "$PY" -m pip install -q "${build_reqs[@]}"
fi
