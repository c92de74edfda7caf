#pragma once

#include "afxdoc.h"
#include "eventrules.h"
#include "log/filesaver.h"
#include "log/loglock.h"
#include "logencoder.h"
#include "logrecord.h"

#include <QElapsedTimer>
#include <QSet>
#include <QStringList>
#include <memory>

// The event log: its lines, oldest first, the newest line for the view, and the rules.
class CKestroDoc : public CDocument {
    DECLARE_DYNCREATE(CKestroDoc)

public:
    QString m_strLastLine;
    kestro::ProcessRef m_lastProcess; // behind m_strLastLine, where the scope can tell
    QStringList m_arrLines;
    QStringList m_arrRules;

    BOOL OnNewDocument() override;
    BOOL OnOpenDocument(const QString& path) override;
    BOOL OnSaveDocument(const QString& path) override;
    void Serialize(CArchive& ar) override;
    BOOL OnCmdMsg(UINT nID) override;

    int GetMaxEvents();
    // Reads the rules as stored into m_arrRules and prepares them for matching.
    void LoadExtensionRules();
    const kestro::RuleSet& GetRuleSet() const { return m_ruleSet; }

    // Appends a logged line: drops the oldest lines while the log is full, marks the log
    // modified, passes the record on to the line output (standard output, the system log),
    // and tells whether it is time to save, so that the file never lags more than nine lines
    // behind.
    bool AppendLine(const kestro::LogRecord& record);

    // The window for the system service: where in the journal its log has read up to, as the
    // settings keep it ([Service] Cursor), and the cursor of the line appended next. The
    // cursor goes into the settings with a save that succeeds, so that it never names a line
    // the file does not hold; in a burst at most once a second (each write of the settings
    // file is synced to the disk), and the rest by FlushServiceCursor once the burst is over
    // and as the program ends.
    QByteArray GetServiceCursor();
    void SetServiceCursor(const QByteArray& cursor) { m_serviceCursor = cursor; }
    void FlushServiceCursor();

    void OnMinimize();
    void OnSetup();

protected:
    QString DoSaveDocument(const QString& path, const QByteArray& bytes) override;
    void ReportSaveError(const QString& path, const QString& reason) override;

private:
    kestro::RuleSet m_ruleSet; // m_arrRules, prepared when they are read
    bool ClaimLog(const QString& path, std::unique_ptr<kestro::LogLock>* lock, qint64* holder);
    void MoveClaim(const QString& path, std::unique_ptr<kestro::LogLock> lock);
    BOOL RefuseHeldLog(const QString& path, qint64 holder);
    void KeepEarlierLog(const QString& path);

    std::unique_ptr<kestro::LogLock> m_lock; // the log file this program writes, claimed
    QSet<QString> m_keptLogs;                // logs whose earlier content this run has kept
    bool m_bStarted = false;                 // the start's log is in place
    bool m_bLockFailureSaid = false;         // a lock that could not be made was reported
    int m_nLinesSinceSave = 0;               // since the last save, made or not
    int m_nLinesUnsaved = 0;                 // logged since the last save that was made
    bool m_bSaveDue = false;                 // AppendLine asked for the save that comes next
    bool m_bAutomatic = false;               // the save under way is the one AppendLine asked for
    bool m_bFailureSaid = false; // a failed save was reported, and none has been made since

    QByteArray m_serviceCursor;      // of the newest line from the system service
    QByteArray m_savedLineCursor;    // of the newest line the file holds
    QByteArray m_savedServiceCursor; // as the settings have it
    QElapsedTimer m_cursorWritten;   // since the settings had it last

    kestro::LogEncoder m_encoder; // encodes only what changed since the last save
    kestro::FileSaver m_saver;    // puts the bytes in place of the log file in one step
};
