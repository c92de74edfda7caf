#pragma once

// The application object: settings, the document template, the command line, and the
// program's run from InitInstance to its end.

#include "afxwin.h"

#include <QStringList>
#include <memory>

class CDocument;
class CFrameWnd;
class CSingleDocTemplate;

struct CCommandLineInfo {
    enum { FileNew, FileOpen } m_nShellCommand = FileNew;
    QString m_strFileName;
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(const char* lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }

    // The settings root, kept as folders below the user's configuration folder.
    void SetRegistryKey(const QString& key);
    QString GetProfileString(const QString& section, const QString& entry,
                             const QString& defaultValue = QString());
    BOOL WriteProfileString(const QString& section, const QString& entry, const QString& value);
    QString ProfileFilePath() const;

    void AddDocTemplate(CSingleDocTemplate* pTemplate);
    CSingleDocTemplate* GetDocTemplate() const { return m_pTemplate.get(); }
    void ParseCommandLine(CCommandLineInfo& info) const;
    BOOL ProcessShellCommand(CCommandLineInfo& info);

    void OnFileNew();
    void OnFileOpen();
    void OnAppExit();

    // Ends the program from outside (a signal): nobody can be asked, so a modified log is
    // saved first, then the windows close as with Exit. A failed save ends it with status 1.
    void ExitWithoutQuestions();

    BOOL OnCmdMsg(UINT nID) override;

    // While one message is handled, the settings file is looked at once, however often the
    // handler reads a setting.
    void BeginMessage() override;
    void EndMessage() override;

    // In a section of its own of the settings file, never written through a file that is
    // not a regular one.
    QByteArray LoadWindowPlacement() override;
    void StoreWindowPlacement(const QByteArray& placement) override;

    QStringList m_arguments; // command line without the program and the options

private:
    struct Profile;
    std::unique_ptr<CSingleDocTemplate> m_pTemplate;
    std::unique_ptr<Profile> m_profile;
    QString m_registryKey;
};

CWinApp* AfxGetApp();

// Runs the application object: InitInstance, the message loop, ExitInstance.
int AfxWinMain(const QStringList& arguments);
