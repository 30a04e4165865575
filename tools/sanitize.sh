#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer:
#   1. the core library, the native tests and the Python extension built with
#      -fsanitize=address,undefined (g++, warnings as errors) in build/asan;
#   2. the native tests (CTest), leak detection on;
#   3. the Python tests against that extension: build/asan goes first on
#      PYTHONPATH and the ASan runtime (with libstdc++) is preloaded into the
#      uninstrumented interpreter; leak detection off, since CPython keeps
#      memory to the end; any sanitizer report fails the run;
#   4. the native tests built with clang and ThreadSanitizer (warnings as
#      errors, so this is also the suite's clang build) in build/tsan, and run;
#   5. the fuzz corpora replayed once by the libFuzzer targets (tools/fuzz.sh
#      --replay, clang with the same sanitizers as step 1).
# Any sanitizer report fails the run. Prints the time each step took.
#
#   bash tools/sanitize.sh [--no-fuzz]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
run_fuzz=1
[[ "${1:-}" == "--no-fuzz" ]] && run_fuzz=0

if [[ ! -x "$ROOT/.venv/bin/python" ]]; then
  source "$ROOT/tools/setup_env.sh"
fi
PY="$ROOT/.venv/bin/python"
export PATH="$ROOT/.venv/bin:$PATH"
BUILD="$ROOT/build/asan"
CXX_FOR_ASAN="${CXX:-g++}"

step_started=$SECONDS
timings=()
step_done() {
  timings+=("$1: $((SECONDS - step_started)) s")
  step_started=$SECONDS
}

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# GCC's -Wmaybe-uninitialized misfires inside the standard library (<regex>,
# std::function) once ASan instruments it at -O2; every other warning stays an
# error, and the plain build keeps that one too.
extra_flags=""
"$CXX_FOR_ASAN" --version | grep -q -i clang || extra_flags="-Wno-maybe-uninitialized"
cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$CXX_FOR_ASAN" -DCMAKE_CXX_FLAGS="$extra_flags" -DTESSALINE_SANITIZE=address,undefined \
  -DTESSALINE_BUILD_TESTS=ON -DTESSALINE_BUILD_MODULE=ON -DTESSALINE_BUILD_BENCH=OFF \
  -DTESSALINE_BUILD_FUZZ=OFF -DTESSALINE_WERROR=ON \
  -DPython_EXECUTABLE="$PY" -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
step_done "sanitizer build"

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1" \
  ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
step_done "native tests under ASan+UBSan"

module=$(find "$BUILD/python/tessaline" -maxdepth 1 -name '_core*.so' | head -1)
[[ -n "$module" ]] || { echo "no sanitized extension in $BUILD" >&2; exit 1; }
# The interpreter is not instrumented: the ASan runtime must be loaded first,
# and libstdc++ with it, or ASan cannot find the real __cxa_throw when the
# extension throws its first exception.
preload="$("$CXX_FOR_ASAN" -print-file-name=libasan.so) $("$CXX_FOR_ASAN" -print-file-name=libstdc++.so)"
for library in $preload; do
  [[ -f "$library" ]] || { echo "no $library for $CXX_FOR_ASAN" >&2; exit 1; }
done
# pytest captures standard error while a test runs, so a sanitizer report of a
# dying process would be lost with it: reports go to files and are shown here.
reports="$BUILD/python-sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
python_status=0
(
  cd "$ROOT"
  export PYTHONPATH="$BUILD/python${PYTHONPATH:+:$PYTHONPATH}"
  export LD_PRELOAD="$preload"
  export ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan"
  export UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$reports/ubsan"
  # The suite must import the sanitized build, not the installed module.
  "$PY" -c "import sys, tessaline; f = tessaline.__file__; print('testing', f); sys.exit(not f.startswith('$BUILD/'))" &&
    "$PY" -m pytest -q -p no:cacheprovider tests/python
) || python_status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports from the Python run:" >&2
  cat "$reports"/* >&2
  python_status=1
fi
((python_status == 0)) || exit "$python_status"
step_done "Python tests under ASan+UBSan"

# The replay runs two threads; ThreadSanitizer checks what they share.
command -v clang++ >/dev/null || { echo "clang++ is needed (tools/setup_env.sh installs it)" >&2; exit 1; }
TSAN_BUILD="$ROOT/build/tsan"
cmake -S "$ROOT" -B "$TSAN_BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DTESSALINE_SANITIZE=thread \
  -DTESSALINE_BUILD_TESTS=ON -DTESSALINE_BUILD_MODULE=OFF -DTESSALINE_BUILD_BENCH=OFF \
  -DTESSALINE_BUILD_FUZZ=OFF -DTESSALINE_WERROR=ON >/dev/null
cmake --build "$TSAN_BUILD" -j "$(nproc)"
step_done "clang ThreadSanitizer build"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir "$TSAN_BUILD" --output-on-failure -j "$(nproc)"
step_done "native tests under TSan"

if ((run_fuzz)); then
  bash "$ROOT/tools/fuzz.sh" --replay
  step_done "fuzz corpora replay"
fi

printf 'sanitize.sh: %s\n' "${timings[@]}"
