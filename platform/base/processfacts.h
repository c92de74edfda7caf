#pragma once

// What is known of the process behind a change, as every layer hands it on: the kernel source
// that learns it, the shell, the record of a logged line and each output that shows it. Texts
// are made safe to show when they are learnt (a command name and an executable's path are any
// bytes their process chose), and are never escaped again.

#include <QString>
#include <memory>

namespace kestro {

struct ProcessFacts {
    enum class State : quint8 {
        Known,   // what is filled in below was learnt of the process that acted
        Ended,   // it ended before it could be read: pid (and uid) at most are known
        Outside, // it runs in a pid namespace that this one cannot see into
    };
    State state = State::Known;
    bool kernelThread = false; // no executable; comm is the thread's name
    qint64 pid = 0;            // the thread group's id; 0 when not known
    qint64 uid = -1;           // the real user; -1 when not known
    qint64 loginUid = -1;      // the login user (audit); -1 when unset or not known
    QString comm;              // the command name
    QString exe;               // the executable's path
    QString unit;              // the systemd unit or scope, else the cgroup path
    QString user;              // the name of uid, where the user database has one
    QString login;             // the name of loginUid, likewise

    // What a process is called where it is shown: its command name, or for a kernel thread,
    // which runs no program, that name in brackets ("[kworker/u8:2]").
    QString Name() const { return kernelThread && !comm.isEmpty() ? u'[' + comm + u']' : comm; }
};

// Shared: a burst by one process hands the same facts to every change it made.
using ProcessRef = std::shared_ptr<const ProcessFacts>;

} // namespace kestro
