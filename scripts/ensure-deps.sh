#!/usr/bin/env bash
# Installs the Debian packages a fresh machine lacks to build and test
# orvanta: the C++ core's libraries and tools. Python packages are not
# installed here: the Makefile puts them into the checkout's own virtual
# environment.
set -euo pipefail

APT_PACKAGES=(g++ cmake ninja-build pkg-config nlohmann-json3-dev libfmt-dev libssl-dev libcurl4-openssl-dev iproute2 util-linux)
# The fuzz targets alone need clang (with its libFuzzer runtime); the build
# and the tests do not, so only `make fuzz` asks for it.
if [ "${1:-}" = "--fuzz" ]; then
  APT_PACKAGES+=(clang)
fi
# Debian's own interpreter makes virtual environments only with its venv
# package; an interpreter that can make them needs nothing.
PY=${PYTHON:-python3}
if ! "$PY" -c 'import ensurepip, venv' 2>/dev/null; then
  if [ "$(readlink -f "$(command -v "$PY")")" = "$(readlink -f /usr/bin/python3)" ]; then
    APT_PACKAGES+=(python3-venv)
  else
    echo "ensure-deps: $PY cannot make virtual environments (no ensurepip); choose another with PYTHON=..." >&2
    exit 2
  fi
fi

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
