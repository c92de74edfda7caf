#pragma once

#include <QString>

namespace kestro {

// The alert bubble's HTML for a display text (time stamp, blank, event text): a break after
// the time stamp and before every arrow. The text itself is escaped, so that nothing a file
// name holds can add markup to the notification.
QString BubbleHtml(const QString& displayText);

// What the details dialog shows of a row's display text.
struct EventDetailsText {
    QString dateTime;    // the first 19 characters
    QString description; // the event text, each path on a line of its own (CR LF breaks)
};
EventDetailsText DetailsText(const QString& displayText);

} // namespace kestro
