#!/usr/bin/env bash
# Every test: the native suite (GoogleTest through CTest, warnings as errors)
# and the Python suite against the installed module.
set -euo pipefail
export TESSALINE_WERROR=ON
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/setup_env.sh"

native="$ROOT/build/native"
cmake -S "$ROOT" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTESSALINE_BUILD_TESTS=ON -DTESSALINE_BUILD_BENCH=ON -DTESSALINE_WERROR=ON \
  -DPython_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)"
cmake --build "$native" -j "$(nproc)"
ctest --test-dir "$native" --output-on-failure -j "$(nproc)"

cd "$ROOT"
"$PY" -m pytest -q tests/python

# The same suites again under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the fuzz corpora replayed once by every fuzz target.
bash "$ROOT/tools/sanitize.sh"
