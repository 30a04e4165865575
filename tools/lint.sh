#!/usr/bin/env bash
# The C++ linters, as CI runs them (from tools/test.sh):
#   1. clang-format: every tracked C++ file under src/, tests/ and bench/ must
#      be formatted as .clang-format says;
#   2. clang-tidy: the checks of .clang-tidy over the whole tree (every
#      translation unit of a clang configure of everything: core, module,
#      native tests, benchmarks, fuzz targets; about two minutes on two cores),
#      any finding fails the run.
#
#   bash tools/lint.sh              both checks, whole tree
#   bash tools/lint.sh --fix        reformat every file in place (then review the diff and commit)
#   bash tools/lint.sh --changed    both checks on the files changed against the merge base with main
#   bash tools/lint.sh --format     the format check only
#   bash tools/lint.sh --tidy       clang-tidy only
#
# Both tools are version 14, as Debian 12 ships them: another version formats
# some lines differently, so CI and developers use the same one.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/lint"
cd "$ROOT"

fix=0
changed=0
run_format=1
run_tidy=1
while (($#)); do
  case "$1" in
    --fix) fix=1; run_tidy=0 ;;
    --changed) changed=1 ;;
    --format) run_tidy=0 ;;
    --tidy) run_format=0 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

pick_tool() {
  local name
  for name in "$1-14" "$1"; do
    if command -v "$name" >/dev/null; then command -v "$name"; return 0; fi
  done
  echo "$1 is needed (tools/setup_env.sh installs it)" >&2
  return 1
}

# Tracked C++ files (deleted ones left out), NUL-separated.
cpp_files=()
if ((changed)); then
  base=$(git merge-base HEAD main)
  mapfile -d '' cpp_files < <(git diff -z --name-only --diff-filter=d "$base" -- \
    'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
else
  mapfile -d '' cpp_files < <(git ls-files -z -- \
    'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
fi
if ((${#cpp_files[@]} == 0)); then
  echo "lint.sh: no C++ file to check"
  exit 0
fi

status=0
if ((run_format)); then
  clang_format=$(pick_tool clang-format)
  if ((fix)); then
    "$clang_format" -i --style=file "${cpp_files[@]}"
    echo "lint.sh: formatted ${#cpp_files[@]} files; review with git diff"
    exit 0
  fi
  if report=$("$clang_format" --dry-run --Werror --style=file "${cpp_files[@]}" 2>&1); then
    echo "lint.sh: clang-format: ${#cpp_files[@]} files formatted"
  else
    echo "lint.sh: clang-format: these files differ from .clang-format (bash tools/lint.sh --fix):" >&2
    grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
    status=1
  fi
fi

if ((run_tidy)); then
  clang_tidy=$(pick_tool clang-tidy)
  [[ -d "$ROOT/.venv/bin" ]] && export PATH="$ROOT/.venv/bin:$PATH"
  python="${PY:-$ROOT/.venv/bin/python}"
  # Configure only: clang-tidy needs the compile commands, not the objects.
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_BUILD_TYPE=Release -DTESSALINE_BUILD_MODULE=ON -DTESSALINE_BUILD_TESTS=ON \
    -DTESSALINE_BUILD_BENCH=ON -DTESSALINE_BUILD_FUZZ=ON -DTESSALINE_SANITIZE=address,undefined \
    -DPython_EXECUTABLE="$python" -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" >/dev/null
  # The translation units to check: the .cpp files among the chosen ones; a
  # changed header is checked through every unit of the tree that includes it.
  units=()
  headers_changed=0
  for file in "${cpp_files[@]}"; do
    case "$file" in
      *.cpp) units+=("$ROOT/$file") ;;
      *) headers_changed=1 ;;
    esac
  done
  if ((changed && headers_changed)) || ((!changed)); then
    mapfile -t units < <("$python" -c '
import json, sys
print("\n".join(sorted({entry["file"] for entry in json.load(open(sys.argv[1]))})))' \
      "$BUILD/compile_commands.json")
  fi
  log="$BUILD/clang-tidy.log"
  started=$SECONDS
  # One process per unit, as many at once as there are cores; each prints its
  # findings only when it fails, so the log reads unit by unit.
  if printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
       'out=$("$0" -p "$1" --quiet "$2" 2>&1) || { printf "%s\n" "$out"; exit 1; }' \
       "$clang_tidy" "$BUILD" >"$log" 2>&1; then
    echo "lint.sh: clang-tidy: ${#units[@]} translation units clean in $((SECONDS - started)) s"
  else
    grep -E '(warning|error): ' "$log" | sort -u >&2 || cat "$log" >&2
    echo "lint.sh: clang-tidy: findings above (full log: $log)" >&2
    status=1
  fi
fi
exit "$status"
