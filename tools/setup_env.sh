#!/usr/bin/env bash
# Makes the checkout ready to build and test on a fresh Debian machine:
# Debian packages through apt-get (only what is missing), a virtual
# environment in .venv with the PyPI tools, and the module built into it.
# Sourced by main.sh and test.sh; safe to run again (it reuses what is there).
# TESSALINE_SETUP_INSTALL=0 leaves the module out: tools/test.sh installs the
# wheel it builds instead.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VENV="$ROOT/.venv"

apt_packages=(g++ libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format clang-tidy
              libisal-dev libzstd-dev zstd zlib1g-dev)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "apt-get install ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The module is for CPython 3.11 only.
find_python311() {
  local candidate
  for candidate in python3.11 python3 "$HOME"/.pyenv/versions/3.11*/bin/python3; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 11))' 2>/dev/null; then
      command -v "$candidate"
      return 0
    fi
  done
  echo "no CPython 3.11 found" >&2
  return 1
}

if [[ ! -x "$VENV/bin/python" ]]; then
  "$(find_python311)" -m venv "$VENV"
fi
PY="$VENV/bin/python"
stamp="$VENV/.requirements-installed"
if [[ ! -f "$stamp" || "$ROOT/requirements-dev.txt" -nt "$stamp" ]]; then
  "$PY" -m pip install -q --upgrade pip
  "$PY" -m pip install -q -r "$ROOT/requirements-dev.txt"
  touch "$stamp"
fi

# Build and install the extension into the environment (incremental: the
# build tree under build/ is reused).
if [[ "${TESSALINE_SETUP_INSTALL:-1}" != 0 ]]; then
  "$PY" -m pip install -q --no-build-isolation "$ROOT"
fi

export ROOT VENV PY
export PATH="$VENV/bin:$PATH"
