#pragma once

// Desktop notifications through the freedesktop notification service on the session bus.
//
// Nothing here waits for the service. A burst of alerts (thousands of lines a second) must not
// stall the user-interface thread, so each bubble has at most one Notify call in flight; what
// arrives meanwhile only replaces the waiting text, and the newest waiting text goes out when
// the reply comes back, replacing the notification the reply named.

#include <QByteArray>
#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>

class QDBusPendingCallWatcher;

class DesktopNotifications : public QObject {
    Q_OBJECT

public:
    DesktopNotifications();
    ~DesktopNotifications() override;

    // Shows a notification under the key, replacing the one still shown under it. bodyMarkup
    // is the service's body markup (entities escaped, "\n" breaks); it is reduced to plain
    // text for a service that does not take markup. activated runs when the user activates
    // the notification (its default action). False when there is no session bus.
    bool Show(const QByteArray& key, const QString& title, const QString& bodyMarkup,
              const QIcon& icon, int seconds, std::function<void()> activated);
    // Closes the notification shown under the key, also one whose Notify is still in flight,
    // and drops a text still waiting to be shown.
    bool Close(const QByteArray& key);

private slots:
    void OnActionInvoked(uint id, const QString& actionKey);

private:
    struct Request {
        QString title;
        QString body;
        QIcon icon;
        int seconds = 0;
    };
    struct Bubble {
        quint32 id = 0; // the service's id of the notification shown, 0 for none
        bool inFlight = false;
        bool closeWanted = false; // closed while its Notify was in flight
        std::optional<Request> waiting;
        std::function<void()> activated;
    };

    bool Connected();
    void AskCapabilities();
    void Send(const QByteArray& key);
    void OnNotifyReply(const QByteArray& key, QDBusPendingCallWatcher* watcher);
    void CloseId(quint32 id);
    void Report(const QString& why);

    std::map<QByteArray, Bubble> m_bubbles;
    enum class Markup { Unknown, Asking, Yes, No } m_markup = Markup::Unknown;
    bool m_reported = false;
    bool m_listening = false; // to the service's ActionInvoked
};
