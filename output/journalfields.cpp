#include "journalfields.h"

#include "jsonline.h"

namespace kestro {

namespace {

// The record's parts as fields; a part with several values gives one field each, the second
// and later numbered from 2 (KESTRO_PATH, KESTRO_PATH2).
class FieldWriter {
public:
    explicit FieldWriter(QByteArrayList* fields) : m_fields(fields) {}

    // The journal has these of its own.
    template <class Value> void JsonPart(const char*, const Value&) {}

    void Part(const char*, const char* field, QLatin1String word) {
        *m_fields << QByteArray(field) + '=' + QByteArray(word.data(), word.size());
    }
    // The line's own instant as JSON writes it: history is read later, and the journal's own
    // time is when the record arrived.
    void Part(const char*, const char* field, const QDateTime& time) {
        *m_fields << QByteArray(field) + '=' + IsoLocalTime(time);
    }
    void Part(const char*, const char* field, const QString& text) {
        *m_fields << QByteArray(field) + '=' + text.toUtf8();
    }
    void Part(const char*, const char* field, std::span<const QString> texts) {
        for (size_t i = 0; i < texts.size(); ++i)
            *m_fields << QByteArray(field) + (i == 0 ? QByteArray() : QByteArray::number(i + 1)) +
                             '=' + texts[i].toUtf8();
    }

    // A process's fields; the part's own field says only that it ended or runs outside.
    void Part(const char*, const char* field, const ProcessParts& process) {
        if (!process.facts)
            return;
        m_stateField = field;
        process.Each(*this);
    }
    void Member(const char*, const char* field, qint64 number) {
        *m_fields << QByteArray(field) + '=' + QByteArray::number(number);
    }
    void Member(const char*, const char* field, const QString& text) {
        *m_fields << QByteArray(field) + '=' + text.toUtf8();
    }
    void State(const char* word) { *m_fields << QByteArray(m_stateField) + '=' + word; }

private:
    QByteArrayList* m_fields;
    const char* m_stateField = "";
};

QByteArrayList Envelope(const QByteArray& message, int severity, int facility) {
    return {"MESSAGE=" + message, "PRIORITY=" + QByteArray::number(severity),
            "SYSLOG_FACILITY=" + QByteArray::number(facility),
            QByteArrayLiteral("SYSLOG_IDENTIFIER=Kestro")};
}

} // namespace

QByteArrayList JournalFields(const LogRecord& record, int facility) {
    QByteArrayList fields = Envelope(record.Message().toUtf8(), record.level.Severity(), facility);
    fields.reserve(16);
    FieldWriter writer(&fields);
    record.WriteParts(writer);
    return fields;
}

QByteArrayList JournalDroppedFields(const DroppedRecords& dropped, int facility) {
    QByteArrayList fields = Envelope(DroppedMessage(dropped).toUtf8(), DroppedSeverity(), facility);
    fields << "KESTRO_DROPPED=" + QByteArray::number(dropped.count);
    return fields;
}

} // namespace kestro
