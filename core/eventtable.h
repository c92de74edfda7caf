#pragma once

#include "changeevents.h"
#include "level.h"

#include <QString>
#include <optional>

namespace kestro {

// Name and default level of an event id; an empty name and no level for an id outside the
// table (combined ids included: the id is compared as a whole).
QString EventName(quint32 eventId);
std::optional<Level> DefaultLevel(quint32 eventId);
// The id of an event's name (exact, as the table writes it); none for any other text.
std::optional<quint32> EventIdOfName(QStringView name);

} // namespace kestro
