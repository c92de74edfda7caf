#pragma once

#include "processfacts.h"

#include <QString>

namespace kestro {

// The alert bubble's HTML for a display text (time stamp, blank, event text): a break after
// the time stamp and before every arrow. The text itself is escaped, so that nothing a file
// name holds can add markup to the notification.
QString BubbleHtml(const QString& displayText);

// What the details dialog shows of a row: of its display text, and of its process where the
// row has one.
struct EventDetailsText {
    QString dateTime; // the first 19 characters
    // The event text, each path on a line of its own (CR LF breaks); below it, after an empty
    // line, what is known of the process (ProcessDetails).
    QString description;
};
EventDetailsText DetailsText(const QString& displayText, const ProcessFacts* process = nullptr);

} // namespace kestro
