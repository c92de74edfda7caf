#pragma once

// The log's lines as the bytes of its file, encoded anew only where they changed since the
// last time: a burst saves every ten lines, and all but those ten were in the last save.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

namespace kestro {

class LogEncoder {
public:
    // The file's bytes for these lines: each line in UTF-8, ending in CR LF, oldest first.
    // The result shares its data with the encoder until the next call.
    const QByteArray& Encode(const QStringList& lines);

private:
    // The lines of the last call, the bytes they gave, and where each line's record ends.
    // A line counts as encoded only while it shares its text with the line held from then:
    // shared text cannot have been changed in place.
    std::deque<QString> m_lines;
    QByteArray m_bytes;
    std::vector<qsizetype> m_ends;
};

} // namespace kestro
