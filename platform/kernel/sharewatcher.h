#pragma once

#include "watchsource.h"

#include <set>

namespace kestro::kernel {

// Where shares are declared; the defaults are the system's, tests point them at a temp tree.
struct ShareLocations {
    QByteArray usershares = "/var/lib/samba/usershares"; // Samba user shares, one file each
    QByteArray exports = "/etc/exports";                 // NFS exports
    QByteArray exportsDir = "/etc/exports.d";            // NFS exports, *.exports files
};

// Shared folders: the declarations are re-read whenever a file among them changes, and the
// difference to the previous set is reported.
class ShareWatcher final : public WatchSource {
public:
    explicit ShareWatcher(ShareLocations where = {}) : where_(std::move(where)) {}
    ~ShareWatcher() override;

    bool Start(QString* error);
    int Fd() const override { return fd_; }
    void OnReady(Changes* out) override;

    static std::set<QByteArray> ParseExports(const QByteArray& text);
    static QByteArray ParseUsershare(const QByteArray& text);

private:
    struct Watch {
        int wd;
        QByteArray only; // a parent folder's watch cares about this one name
    };
    void AddWatches();
    std::set<QByteArray> ReadShares() const;

    ShareLocations where_;
    int fd_ = -1;
    std::vector<Watch> watches_;
    std::set<QByteArray> shares_;
};

} // namespace kestro::kernel
