#!/usr/bin/env bash
# Installs what is missing, builds dravel in Release and runs the game from the repository
# root, where it finds assets/ and maps/. Arguments are passed on (-editor runs the editor).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target dravel
exec ./build/dravel "$@"
