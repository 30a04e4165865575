#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, then either replays the committed corpora once
# (--replay, what CI runs) or fuzzes each target for N seconds (--seconds N)
# and merges what it found back into tests/fuzz/corpus/<target>, minimised to
# the inputs that add edge coverage. The working corpus, with everything the
# fuzzer kept, stays in build/fuzz/work/ for the next run.
#
#   bash tools/fuzz.sh --replay [target...]
#   bash tools/fuzz.sh --seconds 300 [--recordings] [target...]
#
# --recordings adds the first rows of the real recordings beside the project
# (../shared/data/recordings) as extra seeds for that run only; the corpora are
# then left unchanged, so nothing derived from a recording is ever committed.
# Crashes and disagreements are saved in build/fuzz/artifacts/; run the target
# on one to see the report again: build/fuzz/tests/fuzz/<target> <file>. A
# summary line per target gives its executions and time. Targets:
#   fuzz_conversions    integer, flag and real fast paths vs the standard routines
#   fuzz_number_format  the default number format vs printf's %g
#   fuzz_tokeniser      cell splitting, header map, cached column positions, file names
#   fuzz_header_mapped  the header-mapped loader (and its reading in two halves) vs a plain reference decoder
#   fuzz_positional     the positional loader under all nine file-name layouts
#   fuzz_price_ladder   the replay's ladder and cached totals vs the pointer book
#   fuzz_replay         the three replay operations, all eight metrics, the CSV
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/fuzz"
CORPORA="$ROOT/tests/fuzz/corpus"
DICT="$ROOT/tests/fuzz/tessaline.dict"
ALL_TARGETS=(fuzz_conversions fuzz_number_format fuzz_tokeniser fuzz_header_mapped fuzz_positional fuzz_price_ladder fuzz_replay)

mode=""
seconds=0
recordings=0
targets=()
while (($#)); do
  case "$1" in
    --replay) mode=replay ;;
    --seconds) mode=fuzz; seconds="${2:?--seconds needs a number}"; shift ;;
    --recordings) recordings=1 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    fuzz_*) targets+=("$1") ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
[[ -n "$mode" ]] || { echo "usage: tools/fuzz.sh --replay | --seconds N [target...]" >&2; exit 2; }
((${#targets[@]})) || targets=("${ALL_TARGETS[@]}")

[[ -d "$ROOT/.venv/bin" ]] && export PATH="$ROOT/.venv/bin:$PATH"
command -v clang++ >/dev/null || { echo "clang++ is needed (tools/setup_env.sh installs it)" >&2; exit 1; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# The fuzz build writes compute_variables' table inside itself.
cmake -S "$ROOT" -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DTESSALINE_SANITIZE=address,undefined \
  -DTESSALINE_BUILD_FUZZ=ON -DTESSALINE_BUILD_MODULE=OFF -DTESSALINE_BUILD_TESTS=OFF \
  -DTESSALINE_BUILD_BENCH=OFF -DTESSALINE_WERROR=ON \
  -DTESSALINE_DIAGNOSTIC_CSV="$BUILD/diagnostic/compute_variables.csv" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target "${targets[@]}"

artifacts="$BUILD/artifacts"
mkdir -p "$artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

max_len_of() {
  case "$1" in
    fuzz_conversions) echo 512 ;;
    fuzz_tokeniser) echo 4096 ;;
    *) echo 8192 ;;
  esac
}

seeds=""
if [[ "$mode" == fuzz ]]; then
  seeds="$BUILD/seeds"
  rm -rf "$seeds"
  python3 "$ROOT/tests/fuzz/make_seeds.py" "$seeds"
  if ((recordings)); then
    source_dir="$ROOT/../shared/data/recordings"
    [[ -d "$source_dir" ]] || { echo "no recordings at $source_dir" >&2; exit 1; }
    python3 - "$source_dir" "$seeds" <<'PY'
import gzip, hashlib, itertools, pathlib, sys
source, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
layouts = ["difference_depth_spot", "difference_depth_usd_m_futures", "difference_depth_coin_m_futures",
           "trade_spot", "trade_usd_m_futures", "trade_coin_m_futures",
           "depth_snapshot_spot", "depth_snapshot_usd_m_futures", "depth_snapshot_coin_m_futures"]
def save(target, data):
    d = out / target
    d.mkdir(parents=True, exist_ok=True)
    (d / hashlib.sha1(data).hexdigest()).write_bytes(data)
for path in sorted(source.rglob("*.csv.gz")):
    with gzip.open(path, "rb") as f:
        lines = list(itertools.islice(f, 60))
    data = b"".join(lines)
    layout = next((i for i, l in enumerate(layouts) if path.name.startswith(l + "_")), None)
    if layout is None:
        save("fuzz_header_mapped", data)
        save("fuzz_replay", b"\x00" + data)
    else:
        save("fuzz_positional", bytes([layout]) + data)
        save("fuzz_replay", bytes([next(b for b in range(0x80, 0x100) if b % 9 == layout)]) + data)
PY
  fi
fi

status=0
summary=()
for target in "${targets[@]}"; do
  binary="$BUILD/tests/fuzz/$target"
  corpus="$CORPORA/$target"
  mkdir -p "$corpus"
  log="$BUILD/$target.log"
  if [[ "$mode" == replay ]]; then
    if "$binary" -runs=0 -artifact_prefix="$artifacts/$target-" "$corpus" >"$log" 2>&1; then
      files=$(find "$corpus" -type f | wc -l)
      summary+=("$target: replayed $files corpus files")
    else
      status=1
      summary+=("$target: FAILED (log: $log)")
      tail -40 "$log" >&2
    fi
    continue
  fi

  work="$BUILD/work/$target"
  mkdir -p "$work"
  inputs=("$work" "$corpus")
  [[ -d "$seeds/$target" ]] && inputs+=("$seeds/$target")
  started=$(date +%s)
  if "$binary" -max_total_time="$seconds" -max_len="$(max_len_of "$target")" -dict="$DICT" \
       -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "${inputs[@]}" >"$log" 2>&1; then
    result="ok"
  else
    result="FAILED (log: $log)"
    status=1
    tail -60 "$log" >&2
  fi
  elapsed=$(($(date +%s) - started))
  runs=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' | tail -1 || true)
  if [[ "$result" == ok ]] && ((recordings == 0)); then
    merged="$BUILD/merged/$target"
    rm -rf "$merged"
    mkdir -p "$merged"
    # Edge coverage only (no hit counters): the committed corpus stays small.
    merge_inputs=("$corpus" "$work")
    [[ -d "$seeds/$target" ]] && merge_inputs+=("$seeds/$target")
    "$binary" -merge=1 -use_counters=0 -max_len="$(max_len_of "$target")" "$merged" "${merge_inputs[@]}" \
      >"$log.merge" 2>&1
    rm -rf "$corpus"
    cp -r "$merged" "$corpus"
  fi
  size=$(du -sb "$corpus" | cut -f1)
  files=$(find "$corpus" -type f | wc -l)
  summary+=("$target: ${runs:-?} executions in ${elapsed}s, $result; corpus $files files, $size bytes")
done

printf '%s\n' "${summary[@]}"
exit "$status"
