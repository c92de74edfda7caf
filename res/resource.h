#pragma once

// Resource and command ids. The numbers are part of the program's interface: menus, keys,
// dialogs and tests address everything by them. The framework's standard commands
// (ID_FILE_NEW and the others) come with afxres.h.

#include "afxres.h"

// Document string, menu, accelerators, program icon and menu bar share one id.
#define IDR_MAINFRAME 128
#define IDB_LEVELS 131
#define IDI_TRAYICON 134
// The context menus: the list's (popup 0) and the tray icon's (popup 1).
#define IDR_POPUPS 136
#define IDM_POPUP_LIST 0
#define IDM_POPUP_TRAY 1

#define IDS_EDIT 102
#define IDS_TOOLS 103

// Dialogs and their controls.
#define IDD_ABOUTBOX 100
#define IDD_SETUP 132
#define IDD_EVENTDETAILS 133
#define IDD_SFEHELP 135

#define IDC_EXTENSIONS 1000
#define IDC_MAXEVENTS 1002
#define IDC_LEVEL 1004
#define IDC_DATETIME 1006
#define IDC_DESCRIPTION 1007
#define IDC_PREVIOUS 1010
#define IDC_NEXT 1011
#define IDC_RULEHELP 1011

// Commands of the program.
#define ID_TOOLS_SETUP 32773
#define ID_TOOLS_MINIMIZE 32774
#define ID_TOOLS_STARTATLOGIN 32775
#define ID_VIEW_DETAILS 32776    // the selected row's details, as a click on it shows them
#define ID_VIEW_SHOWWINDOW 32777 // the main window to the front, as a click on the tray icon

// Tray icon and alert bubble.
#define WM_TRAYNOTIFY 3029
#define ID_ALERT_BUBBLE 4711
#define IDT_TRAYTIP 1 // the view's timer that brings the tray icon's tip up to date
