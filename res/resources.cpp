/*
 * Answers requests for the program's resources by number. Strings, menus and accelerators are
 * built here on each call, while icons, the level bitmap and dialogs come from their own loaders.
 * Resources forwards the framework's virtual calls to these same functions, so both ways of asking
 * get the same answer. An id that a loader does not know gives an empty result, not an error.
 */
#include "res/resources.h"

#include "res/resource.h"

QString LoadResString(unsigned id) {
    switch (id) {
    case IDR_MAINFRAME:
        // The fields are found by position between the newlines, as in an MFC document string, so
        // the empty second one must keep its place.
        return QStringLiteral(
            "Kestro\n\nKestro\nLogFiles (*.txt)\n.txt\nKestro.Document\nKestro Document");
    case IDS_EDIT:
        return QStringLiteral("Edit");
    case IDS_TOOLS:
        return QStringLiteral("Tools");
    default:
        return {};
    }
}

// "&" marks each item's mnemonic (Alt+T opens Tools); the keys come from the accelerators.
std::vector<MenuRes> LoadMenuRes(unsigned id) {
    if (id == IDR_MAINFRAME) {
        // An entry with id 0 and no text separates groups. Mnemonics are unique within the menu:
        // Setup uses T because S belongs to Save Log.
        return {{QStringLiteral("&Tools"),
                 {
                     {ID_FILE_NEW, QStringLiteral("&Clear Log ...")},
                     {ID_FILE_SAVE, QStringLiteral("&Save Log")},
                     {ID_FILE_SAVE_AS, QStringLiteral("Save Log &As ...")},
                     {0, {}},
                     {ID_TOOLS_SETUP, QStringLiteral("Se&tup ...")},
                     {ID_TOOLS_STARTATLOGIN, QStringLiteral("Start at &Login")},
                     {0, {}},
                     {ID_APP_ABOUT, QStringLiteral("A&bout Kestro ...")},
                     {0, {}},
                     {ID_TOOLS_MINIMIZE, QStringLiteral("&Minimize")},
                     {ID_APP_EXIT, QStringLiteral("E&xit ...")},
                 }}};
    }
    if (id == IDR_POPUPS) {
        // The order counts: IDM_POPUP_LIST (0) and IDM_POPUP_TRAY (1) are positions in this
        // vector.
        return {{QStringLiteral("List"),
                 {
                     {ID_VIEW_DETAILS, QStringLiteral("Event &Details")},
                     {ID_EDIT_COPY, QStringLiteral("&Copy")},
                 }},
                {QStringLiteral("Tray"),
                 {
                     {ID_VIEW_SHOWWINDOW, QStringLiteral("S&how Kestro")},
                     {ID_TOOLS_SETUP, QStringLiteral("Se&tup ...")},
                     {ID_FILE_SAVE, QStringLiteral("&Save Log")},
                     {ID_TOOLS_STARTATLOGIN, QStringLiteral("Start at &Login")},
                     {0, {}},
                     {ID_APP_EXIT, QStringLiteral("E&xit ...")},
                 }}};
    }
    return {};
}

std::vector<AccelRes> LoadAccelerators(unsigned id) {
    if (id != IDR_MAINFRAME)
        return {};
    // Open, Undo, Cut and Paste are reached by key only; no menu above lists them.
    return {
        {Qt::CTRL | Qt::Key_N, ID_FILE_NEW},  {Qt::CTRL | Qt::Key_O, ID_FILE_OPEN},
        {Qt::CTRL | Qt::Key_S, ID_FILE_SAVE}, {Qt::CTRL | Qt::Key_Q, ID_APP_EXIT},
        {Qt::CTRL | Qt::Key_Z, ID_EDIT_UNDO}, {Qt::CTRL | Qt::Key_X, ID_EDIT_CUT},
        {Qt::CTRL | Qt::Key_C, ID_EDIT_COPY}, {Qt::CTRL | Qt::Key_V, ID_EDIT_PASTE},
    };
}

namespace {
class Resources final : public CResources {
public:
    QString String(unsigned id) const override { return LoadResString(id); }
    std::vector<MenuRes> Menu(unsigned id) const override { return LoadMenuRes(id); }
    std::vector<AccelRes> Accelerators(unsigned id) const override { return LoadAccelerators(id); }
    QIcon Icon(unsigned id) const override { return LoadResIcon(id); }
    QPixmap Bitmap(unsigned id) const override { return LoadResBitmap(id); }
    const DialogRes* Dialog(unsigned id) const override { return LoadDialogRes(id); }
};
} // namespace

const CResources& KestroResources() {
    // Built on the first call and kept until the program exits, so callers may hold on to the
    // reference.
    static const Resources resources;
    return resources;
}
