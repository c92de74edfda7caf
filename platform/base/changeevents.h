#pragma once

// What a change notification reports: one id per kind of change, as the shell's records carry
// it. The kernel sources produce them, the shell posts them, the program names and levels them
// by them; this is the one place they are written out.

#include <QtGlobal>

enum : quint32 {
    SHCNE_RENAMEITEM = 0x1,
    SHCNE_CREATE = 0x2,
    SHCNE_DELETE = 0x4,
    SHCNE_MKDIR = 0x8,
    SHCNE_RMDIR = 0x10,
    SHCNE_MEDIAINSERTED = 0x20,
    SHCNE_MEDIAREMOVED = 0x40,
    SHCNE_DRIVEREMOVED = 0x80,
    SHCNE_DRIVEADD = 0x100,
    SHCNE_NETSHARE = 0x200,
    SHCNE_NETUNSHARE = 0x400,
    SHCNE_ATTRIBUTES = 0x800,
    SHCNE_UPDATEDIR = 0x1000,
    SHCNE_UPDATEITEM = 0x2000,
    SHCNE_SERVERDISCONNECT = 0x4000,
    SHCNE_RENAMEFOLDER = 0x20000,
};

// The top bit is no event's, and the event table refuses a row that has it: a new kind takes
// the next free bit from below, so an id with this one stays unknown however many are added.
constexpr quint32 kNoEventBit = 0x80000000;
