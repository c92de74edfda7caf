#!/bin/sh
# Takes the documentation's pictures under Xvfb at 1280x800 (the desktop tests' harness) and
# copies them into docs/. Run from the source folder after building into build/.
set -e
build=${1:-build}
"$build/tests/desktop/desktop_tests" --gtest_filter=WindowTest.Screenshots
for name in window details traymenu setup rulehelp about; do
    cp "$build/tests/desktop/screenshot-$name.png" "docs/screenshot-$name.png"
done
