#include "usernames.h"

#include "pathtext.h"

#include <QHash>
#include <mutex>
#include <pwd.h>
#include <vector>

namespace kestro::kernel {

QString UserName(qint64 uid) {
    static std::mutex mutex;
    static QHash<qint64, QString> names;
    if (uid < 0)
        return {};
    {
        std::lock_guard lock(mutex);
        const auto found = names.constFind(uid);
        if (found != names.cend())
            return *found;
    }
    passwd entry{};
    passwd* result = nullptr;
    std::vector<char> buffer(16384);
    QString name;
    if (getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &result) == 0 && result)
        name = PathToText(QByteArray(result->pw_name)); // any bytes the database holds
    std::lock_guard lock(mutex);
    // A user database that grows without bound (ids from a directory service) stays bounded.
    if (names.size() >= 65536)
        names.clear();
    names.insert(uid, name);
    return name;
}

} // namespace kestro::kernel
