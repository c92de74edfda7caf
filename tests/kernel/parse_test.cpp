// The text formats the system sources read: mount table, kernel uevents, share declarations.
#include "changeevents.h"
#include "mounttable.h"
#include "sharewatcher.h"
#include "ueventwatcher.h"

#include <gtest/gtest.h>

using namespace kestro::kernel;

// The rows differ in their optional fields: the first has none before the lone dash, the second
// has shared:5 and master:1. The type must therefore be found from the dash and not by a fixed
// column.
TEST(MountTable, ReadsFieldsAndUndoesEscapes) {
    const QByteArray text =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "90 28 7:0 / /media/my\\040stick rw shared:5 master:1 - vfat /dev/loop0 rw\n"
        "91 28 0:50 / /net rw - nfs4 server:/export rw\n"
        "22 28 0:21 / /proc rw - proc proc rw\n"
        "broken line\n";
    const auto t = ParseMountTable(text);
    // Five lines go in and the broken one is dropped. A wrong count ends the test here, before
    // t[3] could be read out of range.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].id, 90);
    EXPECT_EQ(t[1].device, "7:0");
    // The escape \040 is octal for 32, a space.
    EXPECT_EQ(t[1].mountPoint, "/media/my stick");
    EXPECT_EQ(t[1].fsType, "vfat");
    EXPECT_TRUE(IsBlockBacked(t[1]));
    EXPECT_TRUE(IsNetworkFs(t[2].fsType));
    EXPECT_FALSE(IsBlockBacked(t[2]));
    EXPECT_TRUE(IsPseudoFs(t[3].fsType));
}

// The silent rows each differ from a reported disk in one respect that matters: a partition, a
// disk under /devices/virtual, a change action, and a network device.
TEST(Uevents, OnlyPhysicalDisksAddedOrRemoved) {
    const struct {
        const char* message;
        quint32 id; // 0: nothing reported
        const char* item;
    } rows[] = {
        {"add@/devices/pci0/usb1/sdb\0ACTION=add\0DEVPATH=/devices/pci0/usb1/sdb\0"
         "SUBSYSTEM=block\0DEVNAME=sdb\0DEVTYPE=disk\0",
         SHCNE_DRIVEADD, "/dev/sdb"},
        {"remove@/devices/pci0/usb1/sdb\0ACTION=remove\0DEVPATH=/devices/pci0/usb1/sdb\0"
         "SUBSYSTEM=block\0DEVNAME=sdb\0DEVTYPE=disk\0",
         SHCNE_DRIVEREMOVED, "/dev/sdb"},
        {"add@/devices/pci0/usb1/sdb/sdb1\0ACTION=add\0DEVPATH=/devices/pci0/usb1/sdb/sdb1\0"
         "SUBSYSTEM=block\0DEVNAME=sdb1\0DEVTYPE=partition\0",
         0, nullptr},
        {"add@/devices/virtual/block/loop3\0ACTION=add\0DEVPATH=/devices/virtual/block/loop3\0"
         "SUBSYSTEM=block\0DEVNAME=loop3\0DEVTYPE=disk\0",
         0, nullptr},
        {"change@/devices/pci0/usb1/sdb\0ACTION=change\0DEVPATH=/devices/pci0/usb1/sdb\0"
         "SUBSYSTEM=block\0DEVNAME=sdb\0DEVTYPE=disk\0",
         0, nullptr},
        {"add@/devices/pci0/net/eth1\0ACTION=add\0SUBSYSTEM=net\0DEVPATH=/devices/pci0/net/eth1\0",
         0, nullptr},
    };
    for (const auto& row : rows) {
        // The trace prints only up to the first NUL, which is the action and device path.
        SCOPED_TRACE(row.message);
        std::vector<kestro::kernel::Change> out;
        // The messages hold NULs: take the literal's whole length.
        const char* end = row.message;
        // Each literal ends in a written NUL followed by the compiler's own, and this pair stops
        // the loop. For "a\0b\0" it stops at index 3, and the + 1 below makes the length 4, so the
        // last field keeps its NUL. A new row must end in \0 and have no empty field inside.
        while (end[0] || end[1])
            ++end;
        UeventWatcher::Parse(QByteArray(row.message, end - row.message + 1), &out);
        if (row.id == 0) {
            EXPECT_TRUE(out.empty());
        } else {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].eventId, row.id);
            EXPECT_EQ(out[0].item1, QString::fromLatin1(row.item));
        }
    }
}

TEST(ShareDeclarations, ExportsAndUsershares) {
    // The backslash at the line's end joins host(ro) to the entry for /srv/a, so it is read as
    // another client and not as a path.
    const auto exports = ShareWatcher::ParseExports("# comment\n"
                                                    "/srv/a 10.0.0.0/8(rw) \\\n  host(ro)\n"
                                                    "\"/srv/with space\" *(ro)\n"
                                                    "/srv/tab\\040name\t*(ro)\n"
                                                    "   \n"
                                                    "not-a-path *(ro)\n");
    // Comparing the whole set also fails on a path too many, such as one taken from the comment or
    // from not-a-path.
    EXPECT_EQ(exports, (std::set<QByteArray>{"/srv/a", "/srv/with space", "/srv/tab name"}));
    EXPECT_EQ(ShareWatcher::ParseUsershare("#VERSION 2\npath=/home/x/Music\ncomment=\n"),
              "/home/x/Music");
    // The word path inside a comment value is no path= line, so the result is empty.
    EXPECT_EQ(ShareWatcher::ParseUsershare("#VERSION 2\ncomment=no path\n"), "");
}
