#include "pathtext.h"

#include <QFile>

namespace kestro {

// Escape form: every byte that must not reach a log line raw is written as "\x" and two
// lower-case hex digits of that very byte, and nothing else is ever escaped. Because the
// backslash itself becomes "\x5c", a "\x" in the output always starts an escape, so the
// original bytes can be read back without doubt and a name can never imitate an escape.
// One byte-based form also covers invalid UTF-8, where no character exists to name.
//
// Escaped besides invalid UTF-8 and the backslash: the C0 controls and DEL (newline, CR, tab
// and ESC among them), the C1 controls U+0080-U+009F (NEL U+0085 breaks lines in some
// viewers), the line and paragraph separators U+2028/U+2029, and the bidirectional format
// controls, which can make a line display in an order other than the one it holds. The
// arrow "=> " stays as it is: the line reader splits at the first arrow only.

namespace {

void AppendEscape(QString& out, unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    out += QLatin1String("\\x");
    out += QLatin1Char(digits[byte >> 4]);
    out += QLatin1Char(digits[byte & 0xf]);
}

bool MustEscape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 ||
           cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// Length of the valid UTF-8 sequence at p (1-4) and its code point, or 0 when the bytes
// there are not a valid, shortest-form sequence of a scalar value.
int DecodeOne(const unsigned char* p, const unsigned char* end, char32_t* cp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    int len = 0;
    char32_t value = 0;
    char32_t min = 0;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        len = 2;
        value = b0 & 0x1f;
        min = 0x80;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        len = 3;
        value = b0 & 0x0f;
        min = 0x800;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        len = 4;
        value = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (end - p < len)
        return 0;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3f);
    }
    if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    *cp = value;
    return len;
}

} // namespace

QString PathToText(const QByteArray& path) {
    const auto* p = reinterpret_cast<const unsigned char*>(path.constData());
    const auto* end = p + path.size();

    // Nearly every path is printable ASCII; take it in one step.
    bool plain = true;
    for (const auto* q = p; q != end; ++q) {
        if (*q < 0x20 || *q >= 0x7f || *q == '\\') {
            plain = false;
            break;
        }
    }
    if (plain)
        return QString::fromLatin1(path);

    QString out;
    out.reserve(path.size() + 8);
    while (p != end) {
        char32_t cp = 0;
        const int len = DecodeOne(p, end, &cp);
        if (len == 0) {
            AppendEscape(out, *p++);
            continue;
        }
        if (cp == '\\' || MustEscape(cp)) {
            for (int i = 0; i < len; ++i)
                AppendEscape(out, p[i]);
        } else if (cp < 0x10000) {
            out += QChar(static_cast<char16_t>(cp));
        } else {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        }
        p += len;
    }
    return out;
}

QString PathToText(const QString& path) {
    return PathToText(QFile::encodeName(path));
}

} // namespace kestro
