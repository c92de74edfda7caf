#pragma once

#include <ostream>

// One table of change notifications and the line each gives (or none), at a fixed time,
// 14:07:09 on 5 March 2005. The pure functions and the real document and view run it alike.

#include "changeevents.h"

#include <QtGlobal>
#include <cctype>
#include <string>

namespace kestro::test {

struct EventCase {
    const char* what;
    quint32 id;
    const char* item1;
    const char* item2;
    const char* rules; // comma-separated, as stored
    const char* line;  // "" when not logged
};

// How a case shows in test listings: its name, not its bytes.
inline void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.what;
}

inline const EventCase kEventCases[] = {
    // Every id of the table with its name and default level.
    {"rename", 0x1, "\\Temp\\a.txt", "\\Temp\\b.txt", "",
     "I:05.03.2005 14:07:09 File Renamed: => \\Temp\\a.txt => \\Temp\\b.txt"},
    {"create", 0x2, "/a", "", "", "I:05.03.2005 14:07:09 File Created: => /a"},
    {"delete", 0x4, "/a", "", "", "I:05.03.2005 14:07:09 File Deleted: => /a"},
    {"mkdir", 0x8, "/d", "", "", "I:05.03.2005 14:07:09 Folder Created: => /d"},
    {"rmdir", 0x10, "/d", "", "", "I:05.03.2005 14:07:09 Folder Deleted: => /d"},
    {"media in", 0x20, "\\Storage Card", "", "",
     "A:05.03.2005 14:07:09 Media Inserted: => \\Storage Card"},
    {"media out", 0x40, "/m", "", "", "A:05.03.2005 14:07:09 Media Removed: => /m"},
    {"drive removed", 0x80, "/dev/sdb", "", "", "A:05.03.2005 14:07:09 Drive Removed: => /dev/sdb"},
    {"drive added", 0x100, "/dev/sdb", "", "", "A:05.03.2005 14:07:09 Drive Added: => /dev/sdb"},
    {"share", 0x200, "/s", "", "", "A:05.03.2005 14:07:09 Folder Shared: => /s"},
    {"unshare", 0x400, "/s", "", "", "A:05.03.2005 14:07:09 Folder Unshared: => /s"},
    {"attributes", 0x800, "/a", "", "", "I:05.03.2005 14:07:09 File Attributes: => /a"},
    {"folder changed", 0x1000, "/", "", "", "I:05.03.2005 14:07:09 Folder Changed: => /"},
    {"file changed", 0x2000, "/a", "", "", "I:05.03.2005 14:07:09 File Changed: => /a"},
    {"server", 0x4000, "srv:/x", "/mnt", "",
     "A:05.03.2005 14:07:09 Server Disconnected: => srv:/x => /mnt"},
    {"folder renamed", 0x20000, "/d", "/e", "",
     "I:05.03.2005 14:07:09 Folder Renamed: => /d => /e"},
    // Ids outside the table: nothing unless a rule gives a level, then an empty name.
    {"combined id", 0x3, "/a.txt", "", "", ""},
    {"unknown id", kNoEventBit, "/a.txt", "", "", ""},
    {"unknown id raised", kNoEventBit, "/a.txt", "", "+txt", "I:05.03.2005 14:07:09 : => /a.txt"},
    {"combined id raised", 0x5, "/a.exe", "", "@exe", "A:05.03.2005 14:07:09 : => /a.exe"},
    // "-*" silences file and folder events wherever it stands; others keep ALERT.
    {"-* first", 0x2, "/a.txt", "", "-*", ""},
    {"-* last", 0x2, "/a.txt", "", "+psw,-*", ""},
    {"-* twice", 0x4, "/a.txt", "", "-*,-*", ""},
    {"-* keeps media", 0x20, "/m", "", "-*", "A:05.03.2005 14:07:09 Media Inserted: => /m"},
    {"-* then +doc", 0x2, "/x.doc", "", "-*,+.doc",
     "I:05.03.2005 14:07:09 File Created: => /x.doc"},
    {"+doc then -*", 0x2, "/x.doc", "", "+.doc,-*",
     "I:05.03.2005 14:07:09 File Created: => /x.doc"},
    {"-* and +psw", 0x2, "/pass.psw", "", "-*,+psw",
     "I:05.03.2005 14:07:09 File Created: => /pass.psw"},
    // Prefixes.
    {"plus on alert", 0x20, "/card", "", "+card", "I:05.03.2005 14:07:09 Media Inserted: => /card"},
    {"minus on alert", 0x20, "/card", "", "-card", ""},
    {"bang warns", 0x2, "/a.txt", "", "!txt", "W:05.03.2005 14:07:09 File Created: => /a.txt"},
    {"at alerts", 0x2, "/a.exe", "", "+psw,@exe", "A:05.03.2005 14:07:09 File Created: => /a.exe"},
    {"minus suppresses", 0x2, "/a.txt", "", "-.txt", ""},
    {"other prefix", 0x2, "/a.txt", "", "#.txt", "I:05.03.2005 14:07:09 File Created: => /a.txt"},
    {"one character", 0x2, "/a+", "", "+", "I:05.03.2005 14:07:09 File Created: => /a+"},
    {"empty rule", 0x2, "/a", "", "-a,,", ""},
    {"empty rule alone", 0x2, "/a", "", ",", "I:05.03.2005 14:07:09 File Created: => /a"},
    {"star is literal", 0x2, "/a.tmp", "", "-*.tmp",
     "I:05.03.2005 14:07:09 File Created: => /a.tmp"},
    {"star matches star", 0x2, "/a*.tmp", "", "-*.tmp", ""},
    // Case, suffixes without a dot, folder names.
    {"case of rule", 0x2, "\\Temp\\A.Txt", "", "-.TXT", ""},
    {"case of path", 0x2, "\\temp\\a.txt", "", "-.TXT", ""},
    {"no dot", 0x2, "\\Windows\\changelog", "", "!log",
     "W:05.03.2005 14:07:09 File Created: => \\Windows\\changelog"},
    {"folder named like a file", 0x8, "\\Notes.txt", "", "-.txt", ""},
    {"folder suffix matches folder", 0x10, "\\temp", "", "-\\temp", ""},
    {"folder suffix not inside", 0x2, "\\temp\\a", "", "-\\temp",
     "I:05.03.2005 14:07:09 File Created: => \\temp\\a"},
    {"longer than path", 0x2, "/a", "", "-xyz/a", "I:05.03.2005 14:07:09 File Created: => /a"},
    // Order: the last match wins.
    {"at then minus", 0x2, "/a.exe", "", "@.exe,-.exe", ""},
    {"minus then at", 0x2, "/a.exe", "", "-.exe,@.exe",
     "A:05.03.2005 14:07:09 File Created: => /a.exe"},
    // Item 2 counts as much as item 1.
    {"only item 2", 0x1, "/a.txt", "/a.bak", "@.bak",
     "A:05.03.2005 14:07:09 File Renamed: => /a.txt => /a.bak"},
    {"item 2 after item 1", 0x1, "/a.bak", "/a.txt", "@.bak,!txt",
     "W:05.03.2005 14:07:09 File Renamed: => /a.bak => /a.txt"},
    // The three shapes of empty items.
    {"both empty", 0x2, "", "", "", "I:05.03.2005 14:07:09 File Created: => "},
    {"first empty", 0x1, "", "/b", "", "I:05.03.2005 14:07:09 File Renamed: =>  => /b"},
    {"second empty", 0x1, "/a", "", "", "I:05.03.2005 14:07:09 File Renamed: => /a"},
    {"empty items match nothing", 0x2, "", "", "-x", "I:05.03.2005 14:07:09 File Created: => "},
};

template <class Info> std::string EventCaseName(const Info& row) {
    std::string name = row.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

} // namespace kestro::test
