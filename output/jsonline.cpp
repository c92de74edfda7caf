#include "jsonline.h"

#include "logline.h"

#include <cstdio>
#include <cstdlib>

namespace kestro {

void AppendJsonString(QByteArray* out, const QString& text) {
    static const char digits[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8(); // a lone surrogate becomes U+FFFD: still valid
    out->reserve(out->size() + utf8.size() + 2);
    out->append('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out->append('\\');
            out->append(c);
        } else if (byte < 0x20) {
            out->append("\\u00");
            out->append(digits[byte >> 4]);
            out->append(digits[byte & 0xf]);
        } else {
            out->append(c);
        }
    }
    out->append('"');
}

QByteArray IsoLocalTime(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    const int offset = time.offsetFromUtc() / 60;
    const int away = std::abs(offset);
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                                d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(),
                                offset < 0 ? '-' : '+', away / 60, away % 60);
    return QByteArray(text, n);
}

QByteArray JsonLine(const LogRecord& record) {
    QByteArray out;
    out.reserve(2 * record.line.size() + 128);
    out += "{\"time\":\"" + IsoLocalTime(record.time) + "\",\"level\":\"";
    out += LevelWord(LevelIconIndex(QString(record.level))).toLatin1();
    out += "\",\"event\":";
    AppendJsonString(&out, record.event);
    out += ",\"paths\":[";
    if (record.hasItems) {
        AppendJsonString(&out, record.item1);
        if (!record.item2.isEmpty()) {
            out += ',';
            AppendJsonString(&out, record.item2);
        }
    }
    out += "],\"line\":";
    AppendJsonString(&out, record.line);
    out += '}';
    return out;
}

} // namespace kestro
