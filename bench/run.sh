#!/usr/bin/env bash
# Installs what the benchmarks need, builds, and runs the burst benchmark (arguments go to
# bench/burst.py, e.g. -n 1000 --tree 2000), the per-line benchmark and the formatters' one.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages build bench
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)" --target Kestro burst_driver linepath_bench format_bench
build/bench/linepath_bench 50000 2>/dev/null
build/bench/format_bench
python3 bench/burst.py "$@"
