/*
 * Holds the layouts of four dialogs as constant tables and hands them out by resource number
 * through LoadDialogRes. An item gives its control id, kind and text, then left, top, width and
 * height in the dialog's own units; -1 stands where the code needs no id to address the item. In
 * the resizable dialog the last four numbers are percentages of the growth, two for moving and two
 * for stretching, so {100, 100, 0, 0} keeps a button in the bottom right corner.
 */
#include "res/resources.h"

#include "level.h"
#include "res/resource.h"
#include "version.h"

namespace {

using K = DlgItemKind;

// KESTRO_VERSION has to be a string literal, as it is joined to its neighbours at compile time. A
// longer last text needs more height: it now ends at 55 + 87 = 142 of 154.
const DialogRes kAbout{
    QStringLiteral("About Kestro"),
    137,
    154,
    {
        {-1, K::Icon, {}, 17, 20, 20, 20, false, IDR_MAINFRAME},
        {-1, K::Static, QStringLiteral("Kestro Version V" KESTRO_VERSION "\nLinux"), 53, 10, 80,
         18},
        {-1, K::Static, QStringLiteral("Tobrek\nFile-system event logger"), 53, 30, 80, 18},
        {-1, K::Static,
         QStringLiteral("Kestro is started minimized.\n\nYou may run Kestro when you log in, "
                        "with Start at Login in the Tools menu or the Tray Icon's menu, which "
                        "puts it into your desktop's autostart.\n\nA Tray Icon in the System "
                        "Tray indicates Kestro is running.\nClick on that Icon shows Kestro's "
                        "main Window."),
         10, 55, 121, 87},
    }};

// IDC_RULEHELP has the same number as IDC_NEXT (1011), which works only while the two stay in
// different dialogs. The doubled ampersand stands for one, since a single one marks a mnemonic.
const DialogRes kSetup{
    QStringLiteral("Kestro Options"),
    137,
    154,
    {
        {-1, K::Static, QStringLiteral("Special File Extensions (+psw,@exe):"), 10, 5, 125, 8},
        {IDC_EXTENSIONS, K::Edit, {}, 10, 15, 106, 12},
        {IDC_RULEHELP, K::Button, QStringLiteral("?"), 115, 15, 13, 12},
        {-1, K::Static, QStringLiteral("Warning Icon && Bubble Notification."), 10, 29, 120, 8},
        {-1, K::Static, QStringLiteral("Maximum Events (1024):"), 10, 44, 120, 8},
        {IDC_MAXEVENTS, K::NumberEdit, {}, 10, 54, 118, 12},
        {-1, K::Static, QStringLiteral("Older events are dropped."), 10, 68, 120, 8},
    }};

// Resizable: the texts take the width it grows by, the description the height too; the
// buttons keep to their corners.
const DialogRes kEventDetails{
    QStringLiteral("Event Details"),
    137,
    154,
    {
        {IDC_LEVEL,
         K::Static,
         QString(kestro::Level(kestro::Level::Information).Word()),
         5,
         15,
         125,
         8,
         true,
         0,
         {0, 0, 100, 0}},
        {IDC_DATETIME,
         K::Static,
         QStringLiteral("DateTime"),
         5,
         33,
         125,
         8,
         true,
         0,
         {0, 0, 100, 0}},
        {IDC_DESCRIPTION, K::MultiLineEdit, {}, 7, 55, 124, 70, false, 0, {0, 0, 100, 100}},
        {IDC_PREVIOUS,
         K::Button,
         QStringLiteral("Previous"),
         7,
         133,
         50,
         14,
         false,
         0,
         {0, 100, 0, 0}},
        {IDC_NEXT, K::Button, QStringLiteral("Next"), 82, 133, 50, 14, false, 0, {100, 100, 0, 0}},
    },
    true};

// Each continuation line begins with a tab to stay in the column of explanations, beside the rule
// prefixes.
const DialogRes kSfeHelp{
    QStringLiteral("SFE Help"),
    137,
    154,
    {
        {-1, K::Static,
         QStringLiteral("Special File Extensions Expression Help:\n\n-*\tDisable logging for "
                        "all\n\tFile Extensions\n\n-...\tDisable logging for File\n\tExtension "
                        "..."),
         5, 5, 130, 60},
        {-1, K::Static,
         QStringLiteral("+...\tEnable logging for File\n\tExtension ...\n\n!...\tEnable logging + "
                        "Warning Icon\n\tfor File Extension ...\n\n@...\tEnable logging + Warning "
                        "Icon\n\t+ Bubble Notification for File\n\tExtension ..."),
         5, 69, 130, 72},
    }};

} // namespace

// The result points at a constant of this file, so the caller must not delete it; an unknown id
// gives null.
const DialogRes* LoadDialogRes(unsigned id) {
    switch (id) {
    case IDD_ABOUTBOX:
        return &kAbout;
    case IDD_SETUP:
        return &kSetup;
    case IDD_EVENTDETAILS:
        return &kEventDetails;
    case IDD_SFEHELP:
        return &kSfeHelp;
    default:
        return nullptr;
    }
}
