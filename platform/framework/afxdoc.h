#pragma once

// Document, view and frame of a single-document application, the template that creates
// them together, and the archive a document writes itself to.

#include "afxres.h"
#include "afxwin.h"

#include <QIODevice>

class QMainWindow;
class CFrameWnd;
class CSingleDocTemplate;
class QMenuBar;

// A storing archive gathers the bytes in memory (the save puts them in place in one step); a
// loading one reads from a device.
class CArchive {
public:
    enum Mode { store, load };
    CArchive(QIODevice* device, Mode mode) : m_device(device), m_mode(mode) {}
    explicit CArchive(QByteArray* bytes) : m_bytes(bytes), m_mode(store) {}
    bool IsStoring() const { return m_mode == store; }
    void Write(const void* data, qint64 size);
    // The same, without copying the bytes when they are all there is.
    void Write(const QByteArray& bytes);
    bool Failed() const { return m_failed; }

private:
    QIODevice* m_device = nullptr;
    QByteArray* m_bytes = nullptr;
    Mode m_mode;
    bool m_failed = false;
};

class CView;

class CDocument : public CCmdTarget {
public:
    ~CDocument() override;

    virtual BOOL OnNewDocument();
    virtual BOOL OnOpenDocument(const QString& path);
    // Serializes the document and hands its bytes to DoSaveDocument; marks it saved, or
    // reports why it is not.
    virtual BOOL OnSaveDocument(const QString& path);
    virtual void Serialize(CArchive& ar);
    // The standard offer to save a modified document: FALSE when the user cancels.
    virtual BOOL SaveModified();
    BOOL DoFileSave();
    BOOL DoSave(const QString& path);
    // The last save when the program ends without asking anyone: FALSE when it failed, and
    // its report then says what is lost.
    BOOL SaveBeforeExit();

    void OnFileSave();
    void OnFileSaveAs();
    BOOL OnCmdMsg(UINT nID) override;

    void SetTitle(const QString& title) { m_strTitle = title; }
    const QString& GetTitle() const { return m_strTitle; }
    void SetPathName(const QString& path, BOOL bAddToMRU = TRUE);
    const QString& GetPathName() const { return m_strPathName; }
    BOOL IsModified() const { return m_bModified; }
    void SetModifiedFlag(BOOL bModified = TRUE) { m_bModified = bModified; }

    CView* GetView() const { return m_pView; }

protected:
    // How the bytes reach the file: the reason of a failure, empty on success.
    virtual QString DoSaveDocument(const QString& path, const QByteArray& bytes);
    // Says that a save failed and why; the lines stay in memory unless the program is ending.
    virtual void ReportSaveError(const QString& path, const QString& reason);
    // The save under way is the last one, made as the program ends.
    bool IsEnding() const { return m_bEnding; }
    // A message box; on standard error instead when the program is ending, as nobody may be
    // there to close the box.
    void ShowSaveError(const QString& text) const;

private:
    friend class CView;
    friend class CSingleDocTemplate;
    CSingleDocTemplate* m_pDocTemplate = nullptr; // the one that made it
    QString m_strTitle;
    QString m_strPathName;
    bool m_bEnding = false;
    BOOL m_bModified = FALSE;
    CView* m_pView = nullptr;
};

class CView : public CWnd {
public:
    ~CView() override;
    CDocument* GetDocument() const { return m_pDocument; }

    virtual void OnInitialUpdate();
    virtual void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint);
    // Creates the view's own widget inside the frame.
    virtual BOOL Create(CFrameWnd* pParent) = 0;

    // Commands sent to the view go to the view, then to its document.
    BOOL OnCmdMsg(UINT nID) override;
    BOOL OnUpdateCmdUI(CCmdUI* pCmdUI) override;

private:
    friend class CSingleDocTemplate;
    friend class CFrameWnd;
    CDocument* m_pDocument = nullptr;
};

class CFrameWnd : public CWnd {
public:
    ~CFrameWnd() override;
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    BOOL LoadFrame(UINT nIDResource, CSingleDocTemplate* pTemplate, CDocument* pDocument);
    CView* GetActiveView() const { return m_pView; }
    QMainWindow* GetMainWindow() const;

    // Commands go to the active view (and its document), then the frame, then the
    // application: the document's own commands must win over the application's general ones,
    // and the view comes first because it knows the current selection.
    BOOL OnCmdMsg(UINT nID) override;
    BOOL OnUpdateCmdUI(CCmdUI* pCmdUI) override; // the same route
    // Keeps the window's placement for the next run, when it was shown on a display.
    BOOL DestroyWindow() override;

protected:
    int OnCreate(void* lpCreateStruct) override;
    void OnClose() override;

private:
    friend class CSingleDocTemplate;
    class Widget;
    void LoadAccelTable(UINT nIDResource);
    CSingleDocTemplate* m_pTemplate = nullptr;
    CDocument* m_pDocument = nullptr;
    CView* m_pView = nullptr;
};

// The platform's command bar: a control bar with the menu bar and the standard buttons.
constexpr DWORD CBRS_TOP = 0x2800;
constexpr DWORD CBRS_TOOLTIPS = 0x10;
constexpr DWORD CBRS_FLYBY = 0x20;
constexpr DWORD CBRS_SIZE_FIXED = 0x02;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr UINT AFX_IDW_TOOLBAR = 0xE800;

class CCeCommandBar {
public:
    BOOL Create(CFrameWnd* pParent, DWORD dwStyle, UINT nID);
    QMenuBar* InsertMenuBar(UINT nIDMenu, unsigned short nButton = 0xFFFF);
    BOOL AddAdornments(DWORD dwFlags);
    DWORD GetBarStyle() const { return m_dwStyle; }
    void SetBarStyle(DWORD dwStyle) { m_dwStyle = dwStyle; }

private:
    CFrameWnd* m_pParent = nullptr;
    DWORD m_dwStyle = 0;
};

class CSingleDocTemplate {
public:
    CSingleDocTemplate(UINT nIDResource, const CRuntimeClass* pDocClass,
                       const CRuntimeClass* pFrameClass, const CRuntimeClass* pViewClass);
    ~CSingleDocTemplate();

    // Empty path: a new document. Otherwise opens the file through the document's open path.
    CDocument* OpenDocumentFile(const QString& path);
    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetFrame() const { return m_pFrame; }
    // A field of the template's document string (its window title, file filter and the like).
    QString GetDocString(DocString field) const;
    // Destroys frame, view and document in the order the program relies on.
    void CloseAllDocuments();

private:
    friend class CFrameWnd;
    CView* CreateView(CFrameWnd* pFrame);
    UINT m_nIDResource;
    const CRuntimeClass* m_pDocClass;
    const CRuntimeClass* m_pFrameClass;
    const CRuntimeClass* m_pViewClass;
    CDocument* m_pDocument = nullptr;
    CFrameWnd* m_pFrame = nullptr;
};
