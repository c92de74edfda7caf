#pragma once

#include "fanotifyevent.h"
#include "mounttable.h"
#include "processinfo.h"
#include "watchsource.h"
#include "writetracker.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <memory>

namespace kestro::kernel {

// Whole file systems through fanotify: one filesystem mark per mounted local file system.
// Changes name their folder by file handle; the folder's path is looked up and kept by handle.
class FanotifyWatcher final : public WatchSource {
public:
    FanotifyWatcher() = default;
    ~FanotifyWatcher() override;

    // Creates the fanotify group. Fails (EPERM) without CAP_SYS_ADMIN.
    bool Init(ProcessNaming naming, QString* error);
    // Whether changes name their process (unless told not to, they do).
    bool NamesProcesses() const { return naming_ != ProcessNaming::Off; }
    // folders empty: every local file system of the table. Otherwise only the file systems
    // holding the folders, and only changes inside them are reported.
    bool Start(const std::vector<MountEntry>& mounts, const std::vector<QByteArray>& folders,
               QString* error);
    // Marks file systems mounted since (whole-file-system scope only).
    void OnMountsChanged(const std::vector<MountEntry>& mounts);
    QStringList MarkedMountPoints() const;

    int Fd() const override { return fd_; }
    void OnReady(Changes* out) override;

private:
    struct Mark {
        QByteArray device;
        QByteArray mountPoint;
        quint64 fsid = 0;
    };
    static constexpr qsizetype kMaxCachedFolders = 1 << 18;
    static constexpr qsizetype kReadBytes = 65536;
    static constexpr qsizetype kBatchBytes = 8 * kReadBytes;
    static constexpr qsizetype kLeastRead = 4096; // more than the longest record
    static constexpr int kMaxReads = 64;
    // Descriptors left to the rest of the program while a read's pidfds are open.
    static constexpr long kSpareDescriptors = 256;

    bool MarkMount(const MountEntry& mount);
    void Handle(const FanotifyEvent& ev, Changes* out);
    void HandleRename(const FanotifyEvent& ev, Changes* out);
    void HandleEntry(FileOp op, const FanotifyEvent& ev, const QByteArray& path,
                     const QByteArray& writeKey, Changes* out);
    bool RenamesWatchedFolder(const QByteArray& from, const QByteArray& to, Changes* out);
    bool InScope(const QByteArray& path) const;

    // fanotifybatch.cpp
    bool ReadQueued();
    bool LookUpFolders(size_t first);
    void LookUpFolder(const FanotifyObject& obj, bool always, bool* looked);
    void PlaceFoldersAtTheStart();

    // fanotifyprocess.cpp
    void LimitReadsToDescriptors();
    void NameProcesses(size_t first);
    QString ExecFile(const FanotifyObject& obj);
    void ForgetProgramsBeforeExec();

    // fanotifypaths.cpp
    void CacheFolder(const QByteArray& path);
    QByteArray Resolve(const FanotifyObject& obj, const QByteArray& key);
    QByteArray LookUp(const FanotifyObject& obj);
    QByteArray PathOf(int fd, int mountFd, const QByteArray& mountPoint);

    int fd_ = -1;
    quint64 markMask_ = 0;
    quint64 execMask_ = 0;
    bool targetFid_ = false;
    std::vector<Mark> marks_;
    QHash<QByteArray, QByteArray> dirCache_; // fsid + handle -> folder path
    WriteTracker writes_;                    // keyed by folder handle + "/" + name
    std::vector<QByteArray> folders_;        // empty: the whole file system
    ProcessNaming naming_ = ProcessNaming::Off;
    ProcessResolver processes_;
    qsizetype readBytes_ = kReadBytes; // fewer where a read's pidfds could use up descriptors
    QHash<QByteArray, QByteArray> execFolders_; // folders of the programs run, by handle

    // One batch: every record read before its folders are looked up, so that a folder moved
    // after a change is placed where it was when the change happened.
    std::unique_ptr<char[]> batch_; // kBatchBytes
    qsizetype batchUsed_ = 0;
    int reads_ = 0;
    std::vector<FanotifyEvent> events_;   // pointing into batch_
    QHash<QByteArray, QByteArray> early_; // folders looked up for the batch, by handle
    QSet<QByteArray> born_;               // folders made in the batch, placed by their creation
};

} // namespace kestro::kernel
