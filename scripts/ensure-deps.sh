#!/usr/bin/env bash
# Installs the Debian packages a fresh machine lacks to build and test
# orvanta: the C++ core's libraries and tools. Python packages are not
# installed here: the Makefile puts them into the checkout's own virtual
# environment.
set -euo pipefail

# ccache is not needed to build; with it a rebuild, or another interpreter's
# build (CI builds three), compiles only what changed.
APT_PACKAGES=(g++ cmake ninja-build pkg-config nlohmann-json3-dev libfmt-dev libssl-dev libcurl4-openssl-dev iproute2 util-linux ccache)
# The fuzz targets alone need clang (with its libFuzzer runtime); the build
# and the tests do not, so only `make fuzz` asks for it.
if [ "${1:-}" = "--fuzz" ]; then
  APT_PACKAGES+=(clang)
fi
PY=${PYTHON:-python3}
# An interpreter that does not run at all (a misspelt name, or pyenv's shim of
# a version that is installed but not active) is told apart from one that
# runs but cannot make virtual environments.
version=$(sed -n 's/^.*python\([0-9][0-9.]*\)$/\1/p' <<<"$PY")
version=${version:-3.12}
works="name one by its path, e.g. PYTHON=/usr/bin/python$version"
if command -v pyenv >/dev/null 2>&1; then
  works="$works, or for a version pyenv installed PYTHON=\$(pyenv prefix $version)/bin/python$version"
fi
if ! command -v "$PY" >/dev/null 2>&1; then
  echo "ensure-deps: the interpreter $PY cannot be run: no such command or file; $works" >&2
  exit 2
fi
if ! said=$("$PY" -c pass 2>&1); then
  echo "ensure-deps: the interpreter $PY cannot be run (it said: $(head -n 1 <<<"$said")); $works" >&2
  exit 2
fi
# Debian's own interpreter makes virtual environments only with its venv
# package; an interpreter that can make them needs nothing.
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
