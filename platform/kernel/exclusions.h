#pragma once

#include "change.h"

#include <QByteArray>
#include <vector>

namespace kestro::kernel {

// Folders whose changes are not handed on: a change at or below one of them (whole path
// components, compared byte for byte) is dropped. A rename across the border is the half
// that happened outside: moved out of an excluded folder, the item was created; moved into
// one, it was deleted.
class Exclusions {
public:
    Exclusions() = default;
    explicit Exclusions(std::vector<QByteArray> folders);

    bool Empty() const { return m_folders.empty(); }
    const std::vector<QByteArray>& Folders() const { return m_folders; }
    bool Covers(const QByteArray& path) const;
    // Drops or cuts what the folders cover, and lets go of the raw paths of the rest.
    void Apply(Changes* changes) const;

private:
    std::vector<QByteArray> m_folders; // without a trailing "/", "/" itself as it is
};

} // namespace kestro::kernel
