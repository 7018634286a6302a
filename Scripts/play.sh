#!/usr/bin/env bash
# Sets up, builds and plays the sample game.
set -euo pipefail
cd "$(dirname "$0")/.."
bash Scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target player
exec build/release/bin/player --version "$@"
