#!/usr/bin/env bash
# Accepts the current public surface: copies the typing stubs of a build
# (default build/dev) into stubs/, which tests/test_api_stubs.py compares with.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
rm -rf stubs
mkdir -p stubs
(cd "$build/pkg" && find orvanta -name '*.pyi') | while read -r f; do
  mkdir -p "stubs/$(dirname "$f")"
  cp "$build/pkg/$f" "stubs/$f"
done
echo "stubs/ now holds the stubs of $build"
