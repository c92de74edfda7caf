#include "logencoder.h"

#include <QStringEncoder>
#include <algorithm>

namespace kestro {

namespace {
bool Same(const QString& a, const QString& b) {
    return a.constData() == b.constData() && a.size() == b.size();
}
} // namespace

// Lines only leave at the front, so the log is the tail of the lines encoded last, then new
// ones: the dropped lines leave the front of the bytes (Qt moves its start, not the bytes) and
// the new lines go on the end, so an encoding copies only the new lines.
const QByteArray& LogEncoder::Encode(const QStringList& lines) {
    const qsizetype n = lines.size();
    size_t dropped = m_lines.size();
    if (n > 0) {
        const auto first = std::find_if(m_lines.cbegin(), m_lines.cend(),
                                        [&](const QString& line) { return Same(line, lines[0]); });
        dropped = size_t(first - m_lines.cbegin());
    }
    const auto keptFrom = m_lines.cbegin() + qsizetype(dropped);
    const auto kept = qsizetype(
        std::mismatch(keptFrom, m_lines.cend(), lines.cbegin(), lines.cend(), Same).first -
        keptFrom);

    const qsizetype from = dropped > 0 ? m_ends[dropped - 1] : 0;
    const qsizetype to = kept > 0 ? m_ends[dropped + size_t(kept) - 1] : from;
    m_bytes.truncate(to);
    m_bytes.remove(0, from);
    m_ends.erase(m_ends.begin(), m_ends.begin() + qsizetype(dropped));
    m_ends.resize(size_t(kept));
    for (qsizetype& end : m_ends)
        end -= from;

    qsizetype room = 0;
    for (qsizetype i = kept; i < n; ++i)
        room += 3 * lines[i].size() + 2; // the most UTF-8 bytes a 16-bit character takes
    const qsizetype start = m_bytes.size();
    m_bytes.resize(start + room);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* const base = m_bytes.data();
    char* end = base + start;
    for (qsizetype i = kept; i < n; ++i) {
        end = encoder.appendToBuffer(end, lines[i]);
        *end++ = '\r';
        *end++ = '\n';
        m_ends.push_back(end - base);
    }
    m_bytes.truncate(end - base);

    m_lines.erase(m_lines.begin(), m_lines.begin() + qsizetype(dropped));
    m_lines.resize(size_t(kept));
    for (qsizetype i = kept; i < n; ++i)
        m_lines.push_back(lines[i]);
    return m_bytes;
}

} // namespace kestro
