#!/usr/bin/env bash
# The benchmark in one command: sets up .venv and the module (setup_env.sh),
# adds the CSV readers of requirements-bench.txt, then runs
# bench/run_benchmarks.py, which prints the table and writes bench/results.md.
#
#   bash tools/bench.sh [--size 1GB] [--runs 3] [--quick] [--out FILE] ...
#   bash tools/bench.sh --micro [Google Benchmark flags]   # the native micro-benchmarks
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/setup_env.sh"

if [[ "${1:-}" == "--micro" ]]; then
  shift
  native="$ROOT/build/bench-native"
  cmake -S "$ROOT" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTESSALINE_BUILD_MODULE=OFF -DTESSALINE_BUILD_BENCH=ON -DTESSALINE_WERROR=ON >/dev/null
  cmake --build "$native" -j "$(nproc)"
  for program in "$native"/bench/bench_*; do
    [[ -x "$program" ]] || continue
    "$program" "$@"
  done
  exit 0
fi

stamp="$VENV/.requirements-bench-installed"
if [[ ! -f "$stamp" || "$ROOT/requirements-bench.txt" -nt "$stamp" ]]; then
  "$PY" -m pip install -q -r "$ROOT/requirements-bench.txt"
  touch "$stamp"
fi
exec "$PY" "$ROOT/bench/run_benchmarks.py" "$@"
