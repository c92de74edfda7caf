#pragma once

// The program's resources by number: strings, menus, accelerators, icons, the level bitmap
// and the dialog layouts; and the same for the framework, which asks through CResources.

#include "afxres.h"

QString LoadResString(unsigned id);
std::vector<MenuRes> LoadMenuRes(unsigned id);
std::vector<AccelRes> LoadAccelerators(unsigned id);
// Icon groups 128 (program) and 134 (tray and bubble), drawn for the program.
QIcon LoadResIcon(unsigned id);
// Bitmap 131: three 16x16 level images side by side on magenta, which is transparent.
QPixmap LoadResBitmap(unsigned id);
const DialogRes* LoadDialogRes(unsigned id);

// All of the above, as the framework asks for them.
const CResources& KestroResources();
