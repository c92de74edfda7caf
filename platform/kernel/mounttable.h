#pragma once

#include <QByteArray>
#include <vector>

namespace kestro::kernel {

// One line of /proc/self/mountinfo, with the kernel's octal escapes undone.
struct MountEntry {
    int id = -1;
    QByteArray device; // "major:minor", one per file system
    QByteArray mountPoint;
    QByteArray fsType;
    QByteArray source;
};

std::vector<MountEntry> ParseMountTable(const QByteArray& text);
// Reads the table from fd from its start (the fd stays open for polling).
std::vector<MountEntry> ReadMountTable(int fd);

// Kernel views and helpers (/proc, /sys, cgroups, ...) that hold no user files.
bool IsPseudoFs(const QByteArray& fsType);
bool IsNetworkFs(const QByteArray& fsType);
bool IsBlockBacked(const MountEntry& entry);

} // namespace kestro::kernel
