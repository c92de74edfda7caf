/*
 * Sends desktop notifications as blocking D-Bus calls and remembers only the last one shown, by
 * its key and the id the service gave it. Show uses that pair to replace a notification in place,
 * and Close uses it to withdraw one.
 */
#include "platform/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>
#include <cstdio>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

bool DesktopNotifications::Show(quint64 key, const QString& title, const QString& bodyHtml,
                                const QIcon&, int seconds, bool critical) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // One flag serves both failure paths, so an object prints at most one line however often
        // Show fails.
        if (!m_reported)
            std::fprintf(stderr, "Kestro: no session bus; alerts are not shown on the desktop.\n");
        m_reported = true;
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("Notify"));
    QVariantMap hints;
    // The notification specification wants urgency as a byte, hence uchar: 2 is critical, 1
    // normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(critical ? 2 : 1));
    QString body = bodyHtml;
    // An id of 0 asks the service for a new notification.
    const quint32 replaces = m_shownKey == key ? m_shownId : 0;
    // The service counts the timeout in milliseconds, so 5 seconds go out as 5000.
    call << QStringLiteral("Kestro") << replaces << QStringLiteral("dialog-warning") << title
         << body << QStringList() << hints << seconds * 1000;
    // Blocks the calling thread for up to two seconds.
    const QDBusReply<quint32> reply = bus.call(call, QDBus::Block, 2000);
    if (!reply.isValid()) {
        if (!m_reported)
            std::fprintf(stderr, "Kestro: alerts are not shown on the desktop: %s\n",
                         qPrintable(reply.error().message()));
        m_reported = true;
        return false;
    }
    m_shownId = reply.value();
    m_shownKey = key;
    return true;
}

bool DesktopNotifications::Close(quint64 key) {
    if (m_shownId == 0 || m_shownKey != key)
        return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("CloseNotification"));
    call << m_shownId;
    // Forgotten before the outcome is known: a second Close returns false, and the next Show under
    // this key starts a new notification.
    m_shownId = 0;
    return bus.isConnected() && bus.call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}
