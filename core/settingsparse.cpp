/*
 * Reads two settings from their stored text without reporting errors: a hand-written scan yields
 * the line limit, to which ParseMaxEvents adds the default, and a split yields the extension
 * rules.
 */
#include "settingsparse.h"

#include <climits>

namespace kestro {

namespace {
bool IsBlank(QChar c) {
    // The C library's white space: blank, tab, LF, VT, FF, CR.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
} // namespace

int ParseMaxEvents(const QString& text) {
    const int requested = RequestedMaxEvents(text);
    return requested < 1 ? 10 : requested;
}

int RequestedMaxEvents(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // The value is at most INT_MAX here, so ten times it plus a digit fits a long long.
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > INT_MAX)
            break; // saturates below; the remaining digits cannot bring it back
    }
    // A minus sign outweighs its digits: "-5" gives 0, hence 10 in ParseMaxEvents.
    if (negative)
        return 0;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

QStringList ParseExtensionRules(const QString& text) {
    QStringList fields = text.split(u',');
    for (QString& field : fields)
        field = field.trimmed();
    // Only one field goes: "a,," leaves "a" and an empty one, while empty text leaves no rules.
    if (!fields.isEmpty() && fields.last().isEmpty())
        fields.removeLast();
    return fields;
}

} // namespace kestro
