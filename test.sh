#!/usr/bin/env bash
# Installs what is missing, builds and runs every test twice: in a normal build, and in a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
install_packages build test

jobs=$(nproc)
status=0
run_suite() { # build-folder, extra cmake arguments...
    local dir=$1
    shift
    echo "== $dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" || status=1
}

# The tests need line tables for their stack traces, not full debug information, and the
# sanitizer build only a light optimisation: each halves what that build costs to compile
# (ASan+UBSan at -O2 with full debug information is the slowest build by far). The benchmarks
# are built by bench/run.sh, not here.
run_suite build -DKESTRO_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
    run_suite build-asan -DKESTRO_SANITIZE=ON -DKESTRO_BENCH=OFF \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG"
exit $status
