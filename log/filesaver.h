#pragma once

// How a document's bytes reach its file: whole, in one step, through a companion file that
// nobody else can slip anything into.

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace kestro {

// Whether a save must rewrite the file in place, as no other file can take its place in its
// folder (open at dir): the folder cannot be written into, or it is sticky and neither it
// nor the file is this user's. file: the file, as lstat sees it.
bool SavedInPlace(int dir, const struct stat& file);

// Saves a file's whole content. The bytes go into the companion `.NAME.kestro-save-<pid>`
// beside the file, which then changes places with it in one step, so a reader never sees
// half a save. The companion is made by this program alone (created exclusively, held open
// and locked for the whole run, checked before each save); what another user puts at its
// name is removed, never written through. Where the folder cannot be written the file is
// rewritten in place instead: the one save that is not atomic.
class FileSaver {
public:
    // Told which file a save writes: the companion, before it is written; or the file itself
    // (companion empty), once it has been rewritten in place, so that how it looks then tells
    // the save's own change from a later one.
    using Notice = std::function<void(const QString& path, const QString& companion)>;

    FileSaver() = default;
    FileSaver(const FileSaver&) = delete;
    FileSaver& operator=(const FileSaver&) = delete;
    ~FileSaver();

    // Makes path the file that saves go to. A new path lets the old companion go and clears
    // away the new file's companions that no running program holds any more.
    void Attach(const QString& path);
    QString Path() const { return m_path; }
    QString CompanionPath() const;
    // Where every save must rewrite a file of another user's in place (its folder cannot
    // take the companion, or is sticky and not this user's), the file stays theirs, and
    // what it holds is theirs to read: says so, or is empty otherwise.
    QString StaysAnotherUsers() const;
    // The reason of a failure, empty on success.
    QString Save(const QByteArray& bytes, const Notice& notice);
    // Removes the companion: it holds only the save before last.
    void Release();

private:
    QString SaveIn(int dir, const QByteArray& bytes, const Notice& notice);
    int ReadyCompanion(int dir, struct stat* st);
    void AdoptCompanion(int dir, const struct stat& exchanged);
    void HoldAsLog();
    void CloseLog();
    QString RewriteInPlace(int dir, const QByteArray& bytes, const Notice& notice);
    void CloseCompanion();

    QString m_path;      // absolute
    QByteArray m_folder; // encoded, as the kernel takes it
    QByteArray m_name;   // the file's name in the folder
    QByteArray m_side;   // the companion's name in the folder
    QString m_companionPath;
    int m_fd = -1;   // the companion, open and locked
    dev_t m_dev = 0; // and its identity, to tell it from whatever is put at its name
    ino_t m_ino = 0;
    int m_logFd = -1;   // the log, when it is a file this program made: held for the next
    dev_t m_logDev = 0; // exchange, which brings it back as the companion
    ino_t m_logIno = 0;
    dev_t m_leftDev = 0; // what the last exchange left at the companion's name, when it
    ino_t m_leftIno = 0; // could not be kept
};

} // namespace kestro
