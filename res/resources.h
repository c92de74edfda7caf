#pragma once

// The program's resources by number: strings, menus, accelerators, icons, the level bitmap
// and the dialog layouts.

#include <QIcon>
#include <QKeySequence>
#include <QPixmap>
#include <QString>
#include <vector>

QString LoadResString(unsigned id);

struct MenuItemRes {
    unsigned id; // 0 for a separator
    QString text;
};
struct MenuRes {
    QString title;
    std::vector<MenuItemRes> items;
};
std::vector<MenuRes> LoadMenuRes(unsigned id);

struct AccelRes {
    QKeyCombination key;
    unsigned id;
};
std::vector<AccelRes> LoadAccelerators(unsigned id);

// Icon groups 128 (program) and 134 (tray and bubble), drawn for the program.
QIcon LoadResIcon(unsigned id);
// Bitmap 131: three 16x16 level images side by side on magenta, which is transparent.
QPixmap LoadResBitmap(unsigned id);

// Dialog layouts, in dialog units as the templates give them.
enum class DlgItemKind { Static, Icon, Edit, MultiLineEdit, Button, NumberEdit };
struct DlgItemRes {
    int id; // -1 for none
    DlgItemKind kind;
    QString text;
    int x, y, cx, cy;
    bool centered = false;
};
struct DialogRes {
    QString caption;
    int cx, cy;
    std::vector<DlgItemRes> items;
};
const DialogRes* LoadDialogRes(unsigned id);
