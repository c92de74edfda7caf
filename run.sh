#!/usr/bin/env bash
# Installs what is missing, builds Kestro and runs it. Without a display it runs headless:
# each logged line is printed to standard output. Arguments go to Kestro (see --help).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
install_packages build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target Kestro -j"$(nproc)"
exec ./build/Kestro "$@"
