/*
 * Turns a logged record into one line of JSON. JsonLine hands a writer to the record, which calls
 * it back once for each part, so the record decides the order and the writer only the form. Text
 * goes through AppendJsonString, the one place that escapes, while member names are written as
 * they are and so must need no escaping. Both writers append to the caller's buffer, which must
 * outlive them.
 */
#include "jsonline.h"

#include <cstdio>
#include <cstdlib>

namespace kestro {

void AppendJsonString(QByteArray* out, const QString& text) {
    static const char digits[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8(); // a lone surrogate becomes U+FFFD: still valid
    out->reserve(out->size() + utf8.size() + 2);
    out->append('"');
    // The bytes that need no escape go in runs: most names have no byte to escape at all.
    const char* run = utf8.constData();
    const char* const end = run + utf8.size();
    for (const char* p = run; p != end; ++p) {
        // Unsigned, as a plain char may be signed: the bytes of a non-ASCII character would then
        // be negative and pass for control characters.
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        // For a"b this appends a, then the escaped quote, and the run starts again at b; the
        // append after the loop writes that last run.
        out->append(run, p - run);
        run = p + 1;
        if (byte >= 0x20) {
            out->append('\\');
            out->append(*p);
        } else {
            out->append("\\u00");
            out->append(digits[byte >> 4]);
            out->append(digits[byte & 0xf]);
        }
    }
    out->append(run, end - run);
    out->append('"');
}

QByteArray IsoLocalTime(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    const int offset = time.offsetFromUtc() / 60;
    // The sign is written on its own and the parts come from the absolute value: -210 minutes
    // gives -03:30, and -30 keeps its sign though its hours are 0.
    const int away = std::abs(offset);
    char text[40];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                                d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(),
                                offset < 0 ? '-' : '+', away / 60, away % 60);
    return QByteArray(text, n);
}

namespace {

// The process's members as one object.
class ProcessWriter {
public:
    explicit ProcessWriter(QByteArray* out) : m_out(out) {}

    void Member(const char* name, const char*, qint64 number) {
        Name(name);
        *m_out += QByteArray::number(number);
    }
    void Member(const char* name, const char*, const QString& text) {
        Name(name);
        AppendJsonString(m_out, text);
    }
    void State(const char* name) {
        Name(name);
        *m_out += "true";
    }

private:
    void Name(const char* name) {
        *m_out += m_first ? "\"" : ",\"";
        m_first = false;
        *m_out += name;
        *m_out += "\":";
    }

    QByteArray* m_out;
    bool m_first = true;
};

// Each part of the record as a member, in the record's order.
class MemberWriter {
public:
    explicit MemberWriter(QByteArray* out) : m_out(out) {}

    void JsonPart(const char* name, const QDateTime& time) {
        Name(name);
        *m_out += '"' + IsoLocalTime(time) + '"';
    }
    void JsonPart(const char* name, const QString& text) {
        Name(name);
        AppendJsonString(m_out, text);
    }
    // A level's word is plain ASCII: nothing to escape.
    void Part(const char* name, const char*, QLatin1String word) {
        Name(name);
        *m_out += '"';
        // With its length, as a QLatin1String need not end in a null byte.
        m_out->append(word.data(), word.size());
        *m_out += '"';
    }
    void Part(const char* name, const char*, const QString& text) { JsonPart(name, text); }
    void Part(const char* name, const char*, const QDateTime& time) { JsonPart(name, time); }
    void Part(const char* name, const char*, std::span<const QString> texts) {
        Name(name);
        *m_out += '[';
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i > 0)
                *m_out += ',';
            AppendJsonString(m_out, texts[i]);
        }
        *m_out += ']';
    }
    void Part(const char* name, const char*, const ProcessParts& process) {
        Name(name);
        // The member stays in the object as null, so a reader can tell missing facts from an empty
        // object.
        if (!process.facts) {
            *m_out += "null";
            return;
        }
        *m_out += '{';
        ProcessWriter members(m_out);
        process.Each(members);
        *m_out += '}';
    }

private:
    // The first member also opens the object; JsonLine closes it, as the writer cannot know which
    // part is the last.
    void Name(const char* name) {
        *m_out += m_first ? "{\"" : ",\"";
        m_first = false;
        *m_out += name;
        *m_out += "\":";
    }

    QByteArray* m_out;
    bool m_first = true;
};

} // namespace

QByteArray JsonLine(const LogRecord& record) {
    QByteArray out;
    // Only a first guess to save reallocations: the buffer still grows when escapes or long paths
    // need more.
    out.reserve(2 * record.line.size() + 128);
    MemberWriter writer(&out);
    record.WriteParts(writer);
    out += '}';
    return out;
}

} // namespace kestro
