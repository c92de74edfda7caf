#include "eventtext.h"

#include "logline.h"
#include "processtext.h"

#include <QStringList>

namespace kestro {

QString BubbleHtml(const QString& displayText) {
    static const QString kBreak = QStringLiteral("<br>");
    static const QString kArrowLine = QStringLiteral("<br>=&gt; ");

    // Every " => " breaks first; then every "=> " left in the pieces between them. Splitting
    // the raw text this way keeps the arrows recognisable while everything else is escaped.
    const QString eventText = displayText.mid(kTimeStampLength + 1);
    QStringList pieces;
    for (const QString& part : eventText.split(QStringLiteral(" => "))) {
        QStringList inner = part.split(QStringLiteral("=> "));
        for (QString& p : inner)
            p = p.toHtmlEscaped();
        pieces += inner.join(kArrowLine);
    }
    const QString body =
        displayText.left(kTimeStampLength).toHtmlEscaped() + kBreak + pieces.join(kArrowLine);
    return QStringLiteral("<html><body><p>") + body + QStringLiteral("</p></body></html>");
}

EventDetailsText DetailsText(const QString& displayText, const ProcessFacts* process) {
    EventDetailsText details;
    details.dateTime = displayText.left(kTimeStampLength);
    details.description = displayText.mid(kTimeStampLength + 1);
    details.description.replace(QStringLiteral(" => "), QStringLiteral("\r\n=> "));
    details.description.replace(QStringLiteral("=> "), QStringLiteral("\r\n=> "));
    // Added once the paths are broken into lines: an arrow in a process's name or executable
    // breaks nothing.
    if (process) {
        if (const QString lines = ProcessDetails(*process); !lines.isEmpty())
            details.description += QStringLiteral("\r\n\r\n") + lines;
    }
    return details;
}

} // namespace kestro
