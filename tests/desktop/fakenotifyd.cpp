// A notification server for the desktop tests, on the session bus as
// org.freedesktop.Notifications. It writes every call to a log file, one line each, shows
// each notification as a small window in the top right corner (so a screenshot shows what a
// user would see), and can answer Notify late, as a busy server does.
//
//   fake_notifyd --log FILE [--reply-delay MS]   serve until killed; prints "ready" when named
//   fake_notifyd --screenshot FILE               save the whole screen as PNG and exit
//   fake_notifyd --clipboard                     print the clipboard's text as UTF-8 and exit
//   fake_notifyd --invoke ID KEY                 have the server say that the user invoked
//                                                the action KEY of notification ID, and exit

#include <QApplication>
#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace {

// The backslash is doubled first, so the ones added for newline and tab are not doubled again. A
// real newline becomes a backslash and an n, while a backslash and an n already in the text become
// two backslashes and an n: the log can tell them apart, and raw tabs and newlines are left to
// separate fields and calls.
QString OneLine(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\n', QStringLiteral("\\n"));
    text.replace(u'\t', QStringLiteral("\\t"));
    return text;
}

// A null image stands for no usable picture: a hint that is absent or of another type, or pixels
// in a layout other than 8 bits by 4 channels. Notify then logs "noimage" and the popup shows no
// icon.
QImage ImageFromHint(const QVariant& hint) {
    if (!hint.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument arg = hint.value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray data;
    arg.beginStructure();
    // The reads follow the order of the structure's members, with the alpha flag between stride
    // and bits; another order would misread the message.
    arg >> width >> height >> stride >> alpha >> bits >> channels >> data;
    arg.endStructure();
    // Each row counts with its full stride, the last one too: 32 rows of stride 128 need 4096
    // bytes.
    if (width <= 0 || height <= 0 || bits != 8 || channels != 4 || data.size() < stride * height)
        return {};
    // This constructor only wraps data's buffer, which goes away on return; copy() gives the image
    // pixels of its own.
    return QImage(reinterpret_cast<const uchar*>(data.constData()), width, height, stride,
                  QImage::Format_RGBA8888)
        .copy();
}

class Popup : public QWidget {
public:
    // Bypassing the window manager keeps the popup without a frame and where Show() moves it; not
    // activating it leaves the keyboard focus with the program under test.
    Popup()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                               Qt::WindowStaysOnTopHint | Qt::Tool) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        // A style without a selector reaches the child widgets too, hence the "border:none" on
        // each label below.
        setStyleSheet(QStringLiteral("background:#fdf6e3; color:#222; border:1px solid #888;"));
        auto* row = new QHBoxLayout(this);
        m_icon = new QLabel(this);
        m_icon->setStyleSheet(QStringLiteral("border:none;"));
        auto* texts = new QVBoxLayout;
        m_title = new QLabel(this);
        m_title->setStyleSheet(QStringLiteral("font-weight:bold; border:none;"));
        m_body = new QLabel(this);
        m_body->setStyleSheet(QStringLiteral("border:none;"));
        m_body->setTextFormat(Qt::RichText);
        texts->addWidget(m_title);
        texts->addWidget(m_body);
        row->addWidget(m_icon, 0, Qt::AlignTop);
        row->addLayout(texts);
    }
    // One popup serves all notifications, each replacing the last one's text and icon.
    // adjustSize() has to come before move(), which works from the new width: on a screen 1280
    // wide, right() is 1279, so a popup 300 wide goes to x = 969.
    void Show(const QString& title, const QString& bodyMarkup, const QImage& image) {
        m_title->setText(title);
        // Body markup takes "\n" as a line break; the label wants <br>.
        m_body->setText(QString(bodyMarkup).replace(u'\n', QStringLiteral("<br>")));
        // The empty pixmap clears the icon a previous notification left.
        m_icon->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image.scaled(32, 32)));
        adjustSize();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        move(screen.right() - width() - 10, screen.top() + 10);
        show();
        raise();
    }

private:
    QLabel* m_icon;
    QLabel* m_title;
    QLabel* m_body;
};

// Exported on the bus by main: the public slots are the methods callers see, so their parameter
// types and order are the wire signature. QDBusContext gives Notify the message it is answering.
class Server : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    Server(const QString& logPath, int replyDelayMs) : m_log(logPath), m_delay(replyDelayMs) {
        // Unbuffered, so a test reading the log while the server runs finds each call as soon as
        // it is written.
        m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        m_expiry.setSingleShot(true);
        connect(&m_expiry, &QTimer::timeout, this, [this] { m_popup.hide(); });
    }

public slots:
    QStringList GetCapabilities() {
        return {QStringLiteral("body"), QStringLiteral("body-markup")};
    }

    // Qt sends the returned name first, then the reference parameters in their order.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("Kestro tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake_notifyd");
    }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expireTimeout) {
        Q_UNUSED(appIcon);
        // New ids count from 1, as 0 means "replaces nothing". Replacing 5 gives 5 back and leaves
        // the counter alone.
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        const QImage image = ImageFromHint(hints.value(QStringLiteral("image-data")));
        const int urgency = hints.value(QStringLiteral("urgency"), 1).toInt();
        // Tests pick fields by position, such as the body at index 8, so a new field belongs at
        // the end. The call is logged before any delayed reply.
        Write({QStringLiteral("Notify"), QString::number(id), QString::number(replacesId), appName,
               QString::number(urgency), QString::number(expireTimeout),
               image.isNull() ? QStringLiteral("noimage") : QStringLiteral("image"), summary, body,
               hints.value(QStringLiteral("desktop-entry")).toString(), actions.join(u',')});
        m_shownId = id;
        m_popup.Show(summary, body, image);
        // Critical notifications stay until closed, as the notification protocol asks.
        m_expiry.stop();
        // The timer was stopped first, or the previous notification's timeout would hide this one
        // early. A timeout of 0 or -1 starts none: the popup stays until replaced or closed.
        if (urgency != 2 && expireTimeout > 0)
            m_expiry.start(expireTimeout);
        if (m_delay > 0 && calledFromDBus()) {
            // Qt now ignores the returned id, and the prepared reply goes out from the timer. It
            // is built here because message() is valid only during the call; meanwhile the event
            // loop goes on serving others.
            setDelayedReply(true);
            const QDBusMessage reply = message().createReply(id);
            QTimer::singleShot(m_delay, this,
                               [reply] { QDBusConnection::sessionBus().send(reply); });
        }
        return id;
    }

    // Not the protocol's: the tests' way of clicking a notification.
    void InvokeAction(uint id, const QString& actionKey) {
        Write({QStringLiteral("InvokeAction"), QString::number(id), actionKey});
        emit ActionInvoked(id, actionKey);
    }

    void CloseNotification(uint id) {
        Write({QStringLiteral("CloseNotification"), QString::number(id)});
        // Closing an older notification leaves a newer one's popup up, but the signal is sent for
        // any id. Reason 3 is the protocol's "closed by a call to CloseNotification".
        if (id == m_shownId) {
            m_popup.hide();
            m_shownId = 0;
        }
        emit NotificationClosed(id, 3);
    }

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);

private:
    void Write(const QStringList& fields) {
        QStringList line;
        for (const QString& f : fields)
            line << OneLine(f);
        m_log.write((line.join(u'\t') + u'\n').toUtf8());
    }

    QFile m_log;
    int m_delay;
    uint m_lastId = 0;
    uint m_shownId = 0;
    Popup m_popup;
    QTimer m_expiry;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const qsizetype shot = args.indexOf(QStringLiteral("--screenshot"));
    if (shot > 0 && shot + 1 < args.size()) {
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        return screen.save(args[shot + 1], "PNG") ? 0 : 1;
    }
    if (args.contains(QStringLiteral("--clipboard"))) {
        const QByteArray text = QGuiApplication::clipboard()->text().toUtf8();
        // Written by length with no newline added, so the output is exactly the clipboard's text.
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        return 0;
    }
    const qsizetype invoke = args.indexOf(QStringLiteral("--invoke"));
    if (invoke > 0 && invoke + 2 < args.size()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("InvokeAction"));
        call << args[invoke + 1].toUInt() << args[invoke + 2];
        // Reaches the server already running under the name and waits for its answer; an error
        // reply, or none, gives exit status 1.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        return reply.type() == QDBusMessage::ReplyMessage ? 0 : 1;
    }
    const qsizetype log = args.indexOf(QStringLiteral("--log"));
    const qsizetype delay = args.indexOf(QStringLiteral("--reply-delay"));
    if (log < 0 || log + 1 >= args.size()) {
        std::fprintf(stderr, "usage: fake_notifyd --log FILE [--reply-delay MS]\n");
        return 2;
    }
    Server server(args[log + 1],
                  delay > 0 && delay + 1 < args.size() ? args[delay + 1].toInt() : 0);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is registered before the name, so a client that sees the name appear can call at
    // once. Taking the name fails where another server owns it.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "fake_notifyd: cannot take the name: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    // Standard output to a pipe is buffered, so without the flush whoever waits for "ready" would
    // not see it.
    std::fflush(stdout);
    return app.exec();
}

#include "fakenotifyd.moc"
