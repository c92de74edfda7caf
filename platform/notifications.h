#pragma once

// Desktop notifications through the freedesktop notification service on the session bus.

#include <QIcon>
#include <QString>

class DesktopNotifications {
public:
    // Shows a notification, replacing the one shown under the same key while it is still
    // there. False when there is no session bus or no notification service.
    bool Show(quint64 key, const QString& title, const QString& bodyHtml, const QIcon& icon,
              int seconds, bool critical);
    // Closes the notification shown under the key, if any.
    bool Close(quint64 key);

private:
    quint32 m_shownId = 0;
    quint64 m_shownKey = 0;
    bool m_reported = false;
};
