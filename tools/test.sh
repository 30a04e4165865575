#!/usr/bin/env bash
# Every test, each source compiled once per configuration:
#   1. the sdist and, from it, the wheel (an ordinary isolated build, warnings
#      as errors): the one build of the extension, installed into .venv and
#      checked by tests/python/test_packaging.py (TESSALINE_DIST points there),
#      and its copy repaired by tools/build_wheel.sh to carry libisal and
#      libzstd (TESSALINE_WHEELHOUSE);
#   2. the native suite (GoogleTest through CTest, g++, warnings as errors);
#   3. the Python suite against the installed wheel;
#   4. tools/sanitize.sh: the suites under AddressSanitizer and
#      UndefinedBehaviorSanitizer, the native suite under ThreadSanitizer
#      (clang), and the fuzz corpora replayed once by every fuzz target;
#   5. the linters (tools/lint.sh: clang-format, clang-tidy), last, so that a
#      formatting slip does not hide what the tests say.
# Prints the time each step took.
set -euo pipefail
export TESSALINE_WERROR=ON
TESSALINE_SETUP_INSTALL=0 source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/setup_env.sh"

step_started=$SECONDS
timings=()
step_done() {
  timings+=("$1: $((SECONDS - step_started)) s")
  step_started=$SECONDS
}

export TESSALINE_DIST="$ROOT/build/dist"
mkdir -p "$ROOT/build"
rm -rf "$TESSALINE_DIST"
"$PY" -m build --outdir "$TESSALINE_DIST" "$ROOT" >"$ROOT/build/dist.log" 2>&1 || {
  tail -60 "$ROOT/build/dist.log" >&2
  exit 1
}
"$PY" -m pip install -q --force-reinstall --no-deps "$TESSALINE_DIST"/*.whl
export TESSALINE_WHEELHOUSE="$ROOT/build/wheelhouse"
rm -rf "$TESSALINE_WHEELHOUSE"
bash "$ROOT/tools/build_wheel.sh" --python "$PY" --repair "$TESSALINE_DIST"/*.whl \
  --outdir "$TESSALINE_WHEELHOUSE" >/dev/null 2>>"$ROOT/build/dist.log" || {
  tail -30 "$ROOT/build/dist.log" >&2
  exit 1
}
step_done "sdist and wheel"

# The extension is the wheel's: this tree builds the core, tests and benchmarks.
native="$ROOT/build/native"
cmake -S "$ROOT" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTESSALINE_BUILD_TESTS=ON -DTESSALINE_BUILD_BENCH=ON -DTESSALINE_WERROR=ON -DTESSALINE_BUILD_MODULE=OFF
cmake --build "$native" -j "$(nproc)"
ctest --test-dir "$native" --output-on-failure -j "$(nproc)"
step_done "native build and tests"

cd "$ROOT"
"$PY" -m pytest -q tests/python
step_done "Python tests"

bash "$ROOT/tools/sanitize.sh"
step_done "sanitize.sh"

bash "$ROOT/tools/lint.sh"
step_done "linters"

printf 'test.sh: %s\n' "${timings[@]}"
