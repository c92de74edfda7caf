#pragma once

// The application's settings file as CWinApp reads it; private to the framework.

#include "afxapp.h"

#include <QSettings>
#include <QVariant>
#include <memory>
#include <sys/stat.h>
#include <vector>

// Profile strings: an ini file per application below the user's configuration folder,
// "<config>/<root>/<application>.conf", one group per section. Every read checks the file so
// that a value edited by hand applies at its next use, without reparsing the file each time:
// the file is kept open and looked at with fstat, which costs no path walk, and opened anew
// when it was replaced (its old inode has no links left). A file changed within the last
// moments is compared by content, as its time stamp may not move between two quick writes.
//
// The file is outside input: only a regular file of a sane size is read. A named pipe would
// hold the start until someone wrote to it, a device such as /dev/zero never ends; anything
// but a regular file, or a file larger than kMaxSize, counts as absent, and is reported once
// per change of it.
struct CWinApp::Profile {
    static constexpr off_t kMaxSize = 1 << 20;

    Profile() = default;
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // The settings as the file holds them now; null while there is no usable file.
    QSettings* Fresh();
    // Whether the file may be written: absent, or a regular file of a sane size. Says why not,
    // unless quiet.
    bool MayWrite(bool quiet = false) const;
    // The next read takes the file as it is then.
    void Forget() { loaded = false; }
    // While a message is handled, the file is looked at once. A nested message (in a modal
    // loop the handler opened) looks again, and so does the rest of the outer one after it.
    void BeginMessage() {
        ++serial;
        ++depth;
    }
    void EndMessage() {
        --depth;
        ++serial;
    }

    QString path;
    struct Known {
        QString section;
        QString entry;
        QVariant value;
    };
    std::vector<Known> values; // read from the settings since they were made

private:
    enum class State { Absent, Usable, Odd };
    State Look(struct stat* st);
    State OpenChecked(struct stat* st);
    State Refuse(const struct stat& st, int error);
    bool StillOdd() const;
    void Load(bool nowUsable, const struct stat& st);
    QByteArray ReadContent() const;
    QString ReadPath() const;
    void Close();
    void CloseFolder();
    bool StillAbsent() const;
    void WatchNearestFolder();
    static bool Recent(const timespec& stamp);
    static bool Acceptable(const struct stat& st);

    std::unique_ptr<QSettings> settings;
    bool loaded = false; // settings made for the file as last looked at
    bool usable = false;
    QByteArray content;
    struct stat seen {};
    bool seenRecent = false; // read within a tick of a change: compare the content next time
    int fd = -1;
    quint64 serial = 0;          // changes at the start and the end of every message
    int depth = 0;               // messages being handled, nested
    quint64 lookedInMessage = 0; // the serial under which the file was last looked at

    // Without a settings file, the nearest folder on its way that exists is looked at instead:
    // creating the file, or a folder towards it, changes that folder's time stamp.
    int folderFd = -1;
    struct stat folderSeen {};
    bool folderSeenRecent = false;

    // The odd file last reported, so that it is reported once, not at every look.
    struct stat odd {};
    int oddError = 0;
    bool oddSeen = false;
};
