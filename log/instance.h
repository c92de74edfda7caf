#pragma once

// One program per log file: what a start does when another program already writes the log it
// would write. The document finds that out when it claims the log; the program's end acts on it.

#include <QString>

namespace kestro {

// Ends this start beside the running program that holds the log: with a display, the running
// one is asked to show its window; without one, or where it does not, a note names it.
void EndStartBesideRunning(const QString& log, qint64 holderPid);
// The status a start that EndStartBesideRunning ended exits with: 0 when the running program
// showed its window, 1 otherwise; -1 when no start ended so.
int StartEndedBesideRunning();

// A second start asked for the window: it is shown and brought to the front, as the tray
// icon's click does. False where there is no window to show.
bool ShowWindowToSecondStart();

} // namespace kestro
