#!/bin/sh
# Takes the documentation's pictures under Xvfb at 1280x800 (the desktop tests' harness) and
# copies them into docs/. Run from the source folder after building into build/.
#
# The pictures of the Process column and of a process in Event Details show real writers
# (sh, mv, python3) read through fanotify, so they need root and a build that hands on the
# process behind a change; where either is missing their test skips them, says why, and this
# script ends with status 1 after copying the others. So does the picture of the window for the
# system service, which also needs systemd-journald (run by the test in a namespace of its own).
set -e
build=${1:-build}
shots="$build/tests/desktop"
"$shots/desktop_tests" --gtest_filter=WindowTest.Screenshots
for name in window details traymenu setup rulehelp about; do
    cp "$shots/screenshot-$name.png" "docs/screenshot-$name.png"
done

# An older run's pictures are never taken for this one's.
rm -f "$shots/screenshot-process.png" "$shots/screenshot-processdetails.png" \
    "$shots/screenshot-service.png"
"$shots/desktop_tests" --gtest_filter=ProcessWindowTest.Screenshots
"$shots/servicewindow_desktop_tests" --gtest_filter=ServiceWindowDesktopTest.Screenshot
missing=0
for name in process processdetails service; do
    if [ -f "$shots/screenshot-$name.png" ]; then
        cp "$shots/screenshot-$name.png" "docs/screenshot-$name.png"
    else
        echo "screenshots.sh: screenshot-$name.png not taken (see the skip above)" >&2
        missing=1
    fi
done
exit $missing
