#!/usr/bin/env bash
# The main job: set up, then run the showcase example.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/setup_env.sh"
exec "$PY" "$ROOT/examples/replay_sample.py" "$@"
