/*
 * Takes the changes in excluded folders out of a batch, judging them by their raw paths. The
 * constructor brings the folders into one form, Covers tests a path against them, and Apply goes
 * through the batch once, in order, passing a rename with a covered end to KeepHalf.
 */
#include "exclusions.h"

#include "changeevents.h"
#include "pathops.h"

#include <QByteArrayList>

#include <algorithm>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::kernel {

Exclusions::Exclusions(std::vector<QByteArray> folders) : m_folders(std::move(folders)) {
    for (QByteArray& folder : m_folders) {
        // "/srv/a//" becomes "/srv/a", while "/" is already one character long and stays.
        while (folder.size() > 1 && folder.endsWith('/'))
            folder.chop(1);
    }
}

bool Exclusions::Covers(const QByteArray& path) const {
    return std::any_of(m_folders.begin(), m_folders.end(),
                       [&](const QByteArray& folder) { return PathAtOrWithin(path, folder); });
}

namespace {

bool IsRename(quint32 id) {
    return id == SHCNE_RENAMEITEM || id == SHCNE_RENAMEFOLDER;
}

// The half of a rename that stays in sight, or false when neither does.
bool KeepHalf(Change* change, bool fromCovered, bool toCovered) {
    const bool folder = change->eventId == SHCNE_RENAMEFOLDER;
    if (fromCovered && toCovered)
        return false;
    if (fromCovered) {
        change->eventId = folder ? SHCNE_MKDIR : SHCNE_CREATE;
        // The item is new to the reader under its new name, so that moves to item1; in the other
        // case item1 already holds the old name.
        change->item1 = std::move(change->item2);
    } else {
        change->eventId = folder ? SHCNE_RMDIR : SHCNE_DELETE;
    }
    change->item2.clear();
    return true;
}

} // namespace

void Exclusions::Apply(Changes* changes) const {
    auto kept = changes->begin();
    for (Change& change : *changes) {
        const bool first = !change.path1.isEmpty() && Covers(change.path1);
        const bool second = !change.path2.isEmpty() && Covers(change.path2);
        bool keep = !first && !second;
        if (!keep && IsRename(change.eventId))
            keep = KeepHalf(&change, first, second);
        change.path1.clear();
        change.path2.clear();
        if (!keep)
            continue;
        // Until something is dropped, both are the same element, which must not be moved onto
        // itself.
        if (&*kept != &change)
            *kept = std::move(change);
        ++kept;
    }
    changes->erase(kept, changes->end());
}

} // namespace kestro::kernel
