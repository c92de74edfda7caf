#include "notifications.h"

#include "outstream.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringView>
#include <QVariantMap>
#include <cstdio>

namespace kestro {
// The "image-data" hint: raw RGBA rows, so the notification shows our own icon whatever icon
// theme the desktop has.
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& arg, const NotificationImage& image) {
    arg.beginStructure();
    arg << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
        << image.channels << image.data;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, NotificationImage& image) {
    arg.beginStructure();
    arg >> image.width >> image.height >> image.rowStride >> image.hasAlpha >>
        image.bitsPerSample >> image.channels >> image.data;
    arg.endStructure();
    return arg;
}
} // namespace kestro

Q_DECLARE_METATYPE(kestro::NotificationImage)

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// The program as the notification names it: its name, and its desktop entry (Kestro.desktop),
// by which a desktop finds its icon and its settings for notifications.
const QString kAppName = QStringLiteral("Kestro");
const QString kDefaultAction = QStringLiteral("default");
// A hung service delays the next text by this much at most; nothing waits on it meanwhile.
constexpr int kCallTimeoutMs = 10000;

kestro::NotificationImage ImageData(const QIcon& icon) {
    kestro::NotificationImage data;
    const QImage image =
        icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return data;
    data.width = image.width();
    data.height = image.height();
    data.rowStride = static_cast<int>(image.bytesPerLine());
    data.data = QByteArray(reinterpret_cast<const char*>(image.constBits()),
                           static_cast<qsizetype>(image.sizeInBytes()));
    return data;
}

// For a service without body markup: the body holds no tags, only the entities that the
// bubble text escapes (QString::toHtmlEscaped's four).
QString PlainText(const QString& markup) {
    QString text;
    text.reserve(markup.size());
    const QStringView view(markup);
    for (qsizetype i = 0; i < view.size(); ++i) {
        if (view[i] == u'&') {
            const QStringView rest = view.mid(i);
            if (rest.startsWith(u"&amp;")) {
                text += u'&';
                i += 4;
                continue;
            }
            if (rest.startsWith(u"&lt;") || rest.startsWith(u"&gt;")) {
                text += rest[1] == u'l' ? u'<' : u'>';
                i += 3;
                continue;
            }
            if (rest.startsWith(u"&quot;")) {
                text += u'"';
                i += 5;
                continue;
            }
        }
        text += view[i];
    }
    return text;
}

} // namespace

DesktopNotifications::DesktopNotifications() {
    qDBusRegisterMetaType<kestro::NotificationImage>();
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Report(const QString& why) {
    if (m_reported)
        return;
    m_reported = true;
    kestro::Note(QStringLiteral("alerts are not shown on the desktop: %1").arg(why));
}

bool DesktopNotifications::Connected() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Report(QStringLiteral("there is no session bus."));
        return false;
    }
    if (!m_listening) {
        m_listening = bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                                  SLOT(OnActionInvoked(uint, QString)));
    }
    return true;
}

void DesktopNotifications::OnActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != kDefaultAction || id == 0)
        return;
    for (auto& [key, bubble] : m_bubbles) {
        if (bubble.id == id && bubble.activated) {
            bubble.activated();
            return;
        }
    }
}

bool DesktopNotifications::Show(const QByteArray& key, const QString& title,
                                const QString& bodyMarkup, const QIcon& icon, int seconds,
                                std::function<void()> activated) {
    if (!Connected())
        return false;
    Bubble& bubble = m_bubbles[key];
    // An older text still waiting is simply superseded: only the newest alert is worth showing.
    bubble.waiting = Request{title, bodyMarkup, icon, seconds};
    bubble.activated = std::move(activated);
    AskCapabilities();
    Send(key);
    return true;
}

bool DesktopNotifications::Close(const QByteArray& key) {
    const auto it = m_bubbles.find(key);
    if (it == m_bubbles.end())
        return false;
    Bubble& bubble = it->second;
    bubble.waiting.reset();
    if (bubble.inFlight) {
        bubble.closeWanted = true; // its id is known only with the reply
        return true;
    }
    if (bubble.id == 0)
        return false;
    CloseId(bubble.id);
    bubble.id = 0;
    return true;
}

// Whether the service takes body markup decides how the escaped text is sent; texts wait
// until the answer is in.
void DesktopNotifications::AskCapabilities() {
    if (m_markup != Markup::Unknown)
        return;
    m_markup = Markup::Asking;
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                             QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isError()) {
            m_markup = Markup::Unknown; // a service started later is asked again
            Report(reply.error().message());
        } else {
            m_markup =
                reply.value().contains(QStringLiteral("body-markup")) ? Markup::Yes : Markup::No;
        }
        for (auto& [key, bubble] : m_bubbles)
            Send(key);
    });
}

void DesktopNotifications::Send(const QByteArray& key) {
    Bubble& bubble = m_bubbles[key];
    if (bubble.inFlight || !bubble.waiting || m_markup == Markup::Asking)
        return;
    const Request request = std::move(*bubble.waiting);
    bubble.waiting.reset();

    // Urgency normal: a critical notification never expires, and the alert is a passing one.
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    hints.insert(QStringLiteral("desktop-entry"), kAppName);
    const kestro::NotificationImage image = ImageData(request.icon);
    if (!image.data.isEmpty())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
    const QString body = m_markup == Markup::No ? PlainText(request.body) : request.body;

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The default action is what a click on the notification does, on most desktops.
    call << kAppName << bubble.id << QString() << request.title << body
         << QStringList{kDefaultAction, QStringLiteral("Show")} << hints
         << static_cast<qint32>(request.seconds * 1000);
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, watcher] { OnNotifyReply(key, watcher); });
    bubble.inFlight = true;
}

void DesktopNotifications::OnNotifyReply(const QByteArray& key, QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    Bubble& bubble = m_bubbles[key];
    bubble.inFlight = false;
    const QDBusPendingReply<quint32> reply = *watcher;
    if (reply.isError()) {
        // The old id is kept: should the service still show it, the next text replaces it.
        Report(reply.error().message());
    } else {
        bubble.id = reply.value();
        m_reported = false; // a service that goes away later is worth one more line
    }
    if (bubble.closeWanted) {
        bubble.closeWanted = false;
        if (bubble.id != 0)
            CloseId(bubble.id);
        bubble.id = 0;
    }
    Send(key);
}

void DesktopNotifications::CloseId(quint32 id) {
    if (!Connected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    QDBusConnection::sessionBus().asyncCall(call, kCallTimeoutMs);
}
