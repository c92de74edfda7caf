/*
 * Turns the kernel's uevent messages into changes for disks that are added or removed. Start opens
 * and binds a non-blocking netlink socket, OnReady takes the waiting datagrams from it, and Parse
 * picks the fields out of each one and emits at most one change. Nothing is kept between messages,
 * so Parse can run on its own without a socket.
 */
#include "ueventwatcher.h"

#include "changeevents.h"
#include "errnotext.h"

#include <QList>
#include <cerrno>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestro::kernel {

UeventWatcher::~UeventWatcher() {
    if (fd_ >= 0)
        close(fd_);
}

bool UeventWatcher::Start(QString* error) {
    fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl addr = {};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1; // the kernel's own broadcasts, not udev's
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = QStringLiteral("cannot listen to kernel device events: %1").arg(ErrnoText(errno));
        return false;
    }
    const int size = 1 << 20;
    // SO_RCVBUFFORCE may exceed the system's limit but needs CAP_NET_ADMIN; without it, SO_RCVBUF
    // asks for the same 1 MiB and the kernel caps it. Neither failing stops the watcher, which
    // then has less room for a burst.
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return true;
}

void UeventWatcher::OnReady(Changes* out) {
    char buf[8192];
    // At most 64 messages a call, so a flood of events cannot hold the caller here; what is left
    // stays in the socket and keeps it readable for the next poll.
    for (int i = 0; i < 64; ++i) {
        sockaddr_nl from = {};
        iovec iov = {buf, sizeof buf};
        msghdr msg = {};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = recvmsg(fd_, &msg, 0);
        if (n <= 0)
            break;
        // Only the kernel (port 0) speaks for devices; any other sender is ignored.
        if (from.nl_pid != 0 || (msg.msg_flags & MSG_TRUNC))
            continue;
        Parse(QByteArray(buf, n), out);
    }
}

void UeventWatcher::Parse(const QByteArray& message, Changes* out) {
    QByteArray action, devpath, subsystem, devtype, devname;
    // The leading "add@/devices/..." field matches none of the prefixes and is passed over; a key
    // that is absent leaves its value empty.
    for (const QByteArray& field : message.split('\0')) {
        if (field.startsWith("ACTION="))
            action = field.mid(7);
        else if (field.startsWith("DEVPATH="))
            devpath = field.mid(8);
        else if (field.startsWith("SUBSYSTEM="))
            subsystem = field.mid(10);
        else if (field.startsWith("DEVTYPE="))
            devtype = field.mid(8);
        else if (field.startsWith("DEVNAME="))
            devname = field.mid(8);
    }
    // Loop, RAM and device-mapper disks are virtual: they come and go with mounts and
    // volumes, not with hardware, and a mount already reports itself.
    if (subsystem != "block" || devtype != "disk" || devname.isEmpty() ||
        devpath.startsWith("/devices/virtual/"))
        return;
    // A bare name such as "sda" becomes "/dev/sda". Actions other than the two below, such as
    // "change", emit nothing.
    const QByteArray path = devname.startsWith('/') ? devname : "/dev/" + devname;
    if (action == "add")
        Emit(out, SHCNE_DRIVEADD, path);
    else if (action == "remove")
        Emit(out, SHCNE_DRIVEREMOVED, path);
}

} // namespace kestro::kernel
