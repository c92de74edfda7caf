#pragma once

// The framework's own command ids, and the program's resources as the framework sees them:
// addressed by number, supplied by the program through CResources. The framework holds no
// string, menu, icon or layout of any program.

#include <QIcon>
#include <QKeyCombination>
#include <QPixmap>
#include <QString>
#include <vector>

// Standard commands, handled by the framework's own classes unless a program takes them.
#define ID_FILE_NEW 57600
#define ID_FILE_OPEN 57601
#define ID_FILE_SAVE 57603
#define ID_FILE_SAVE_AS 57604
#define ID_EDIT_COPY 57634
#define ID_EDIT_CUT 57635
#define ID_EDIT_PASTE 57637
#define ID_EDIT_UNDO 57643
#define ID_APP_ABOUT 57664
#define ID_APP_EXIT 57665

// A menu's texts may mark their mnemonic with "&" ("&&" is an ampersand).
struct MenuItemRes {
    unsigned id; // 0 for a separator
    QString text;
};
struct MenuRes {
    QString title;
    std::vector<MenuItemRes> items;
};

struct AccelRes {
    QKeyCombination key;
    unsigned id;
};

// Dialog layouts, in dialog units as the templates give them.
// A multi-line edit is read-only and wraps its lines, after a "/" where it can.
enum class DlgItemKind { Static, Icon, Edit, MultiLineEdit, Button, NumberEdit };
// How a control follows a resizable dialog: the share (0 to 100) of the dialog's growth
// beyond its layout by which the control moves right and down, and grows wider and taller.
struct DlgAnchor {
    int moveX = 0;
    int moveY = 0;
    int sizeX = 0;
    int sizeY = 0;
};
struct DlgItemRes {
    int id; // -1 for none
    DlgItemKind kind;
    QString text;
    int x, y, cx, cy;
    bool centered = false;
    unsigned icon = 0; // the icon an Icon item shows
    DlgAnchor anchor = {};
};
struct DialogRes {
    QString caption;
    int cx, cy; // the layout's size, and a resizable dialog's smallest
    std::vector<DlgItemRes> items;
    bool resizable = false;
};

// What a program gives the framework; each answer is empty (or null) for an unknown id.
class CResources {
public:
    virtual ~CResources() = default;
    virtual QString String(unsigned id) const = 0;
    virtual std::vector<MenuRes> Menu(unsigned id) const = 0;
    virtual std::vector<AccelRes> Accelerators(unsigned id) const = 0;
    virtual QIcon Icon(unsigned id) const = 0;
    virtual QPixmap Bitmap(unsigned id) const = 0;
    virtual const DialogRes* Dialog(unsigned id) const = 0;
};

// The program's resources; set before the first window is made, and kept by the caller.
void AfxSetResources(const CResources* resources);
const CResources* AfxGetResources();

// The document string of a template: its fields are separated by line feeds, in this order.
enum class DocString {
    WindowTitle,
    DocName,
    FileNewName,
    FilterName,
    FilterExt,
    RegFileTypeId,
    RegFileTypeName
};
QString AfxDocStringField(unsigned nIDResource, DocString field);
