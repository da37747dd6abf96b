#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on the simulated bus in the
# folder demo/, which holds a copy of examples/config.txt (an existing config.txt there is
# kept, with everything learned in it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target zebborank-sim
mkdir -p demo
[ -e demo/config.txt ] || cp examples/config.txt demo/config.txt
cd demo
exec ../build/sim_app/zebborank-sim
