#pragma once

#include <QString>
#include <QStringList>

namespace kestro {

// The effective maximum number of log lines for the stored text of "MaximumEvents":
// leading blanks skipped, optional sign, digits up to the first non-digit; a result below 1
// gives 10, a number too large for an int gives the largest int.
int ParseMaxEvents(const QString& text);
// The number of lines the text asks for, read as above; 0 where it asks for none (empty, not a
// number, below 1), which ParseMaxEvents reads as 10.
int RequestedMaxEvents(const QString& text);

// The rule list for the stored text of "SpecialFileExtensions": split at every comma, each
// field trimmed, every field kept but an empty last one. Case and inner blanks are kept.
QStringList ParseExtensionRules(const QString& text);

} // namespace kestro
