#include "processtext.h"

#include <QStringList>

namespace kestro {

namespace {

using State = ProcessFacts::State;

// Its pid would be 0 here, which names no process: never shown as if it were one.
const QString kOutside = QStringLiteral("outside this namespace");

QString Name(const ProcessFacts& process) {
    return process.kernelThread && !process.comm.isEmpty() ? u'[' + process.comm + u']'
                                                           : process.comm;
}

QString WithPid(const QString& name, qint64 pid) {
    if (pid <= 0)
        return name;
    const QString number = u'(' + QString::number(pid) + u')';
    return name.isEmpty() ? number : name + u' ' + number;
}

// A user's name with the id, or whichever of the two is known.
QString UserText(const QString& name, qint64 id) {
    if (id < 0)
        return name;
    return name.isEmpty() ? QString::number(id) : name + QStringLiteral(" (%1)").arg(id);
}

// The process, its executable and its user, as the tooltip and the details both begin.
QStringList FirstLines(const ProcessFacts& process) {
    QStringList lines;
    switch (process.state) {
    case State::Outside:
        lines << QStringLiteral("Process: ") + kOutside;
        break;
    case State::Ended:
        lines << QStringLiteral("Process: ") +
                     WithPid(QStringLiteral("ended before it could be read"), process.pid);
        break;
    case State::Known:
        if (const QString cell = ProcessCell(process); !cell.isEmpty())
            lines << QStringLiteral("Process: ") + cell +
                         (process.kernelThread ? QStringLiteral(", a kernel thread") : QString());
        break;
    }
    if (!process.exe.isEmpty())
        lines << QStringLiteral("Executable: ") + process.exe;
    if (const QString user = UserText(process.user, process.uid); !user.isEmpty())
        lines << QStringLiteral("User: ") + user;
    return lines;
}

} // namespace

QString ProcessCell(const ProcessFacts& process) {
    switch (process.state) {
    case State::Outside:
        return kOutside;
    case State::Ended:
        return WithPid(QStringLiteral("ended"), process.pid);
    case State::Known:
        break;
    }
    return WithPid(Name(process), process.pid);
}

QString ProcessToolTip(const ProcessFacts& process) {
    return FirstLines(process).join(u'\n');
}

QString ProcessDetails(const ProcessFacts& process) {
    QStringList lines = FirstLines(process);
    // sudo and su keep the login user: the person behind a change made as another user.
    if (process.loginUid >= 0 && process.loginUid != process.uid)
        lines << QStringLiteral("Login user: ") + UserText(process.login, process.loginUid);
    if (!process.unit.isEmpty())
        lines << QStringLiteral("Unit: ") + process.unit;
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace kestro
