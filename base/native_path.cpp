/*
 * Converts file names between the system's bytes and QString without loss. pathFromNative()
 * decodes valid UTF-8 and turns each other byte into a lone low surrogate; nativePath() turns
 * these back into the same bytes. The two must agree on the escape range, or a name read from the
 * system would lead to another file when handed back.
 */
#include "base/native_path.h"

#include <QDir>
#include <QRegularExpression>

namespace {
// A stray byte 0xE9 becomes 0xDC00 + 0xE9 = U+DCE9. Bytes below 0x80 are valid by themselves and
// are not escaped.
constexpr char16_t EscapeBase = 0xDC00;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at data[i], or 0.
int validSequence(const unsigned char *data, qsizetype i, qsizetype size, char32_t &codePoint)
{
    const unsigned char lead = data[i];
    int length = 0;
    char32_t value = 0;
    // The smallest value that needs this length: 0xC0 0xAF decodes to 0x2F, below 0x80, and is
    // refused as an overlong slash.
    char32_t least = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which would read past the end when a name stops inside a
    // sequence.
    if (i + length > size)
        return 0;
    for (int k = 1; k < length; ++k) {
        if (!isContinuation(data[i + k]))
            return 0;
        // Each byte adds six bits: 0xC3 0xA9 starts with 3, then 3 * 64 + 0x29 = 0xE9.
        value = (value << 6) | (data[i + k] & 0x3F);
    }
    // Overlong forms, encoded surrogates and values past Unicode are not UTF-8.
    if (value < least || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    codePoint = value;
    return length;
}
} // namespace

QString pathFromNative(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    QString path;
    path.reserve(size);
    for (qsizetype i = 0; i < size;) {
        char32_t codePoint = 0;
        const int length = validSequence(data, i, size, codePoint);
        if (length == 0) {
            path.append(QChar(char16_t(EscapeBase + data[i])));
            // Moves on by one byte only, so a valid character right after a bad byte is still
            // decoded.
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(codePoint)) {
            path.append(QChar(QChar::highSurrogate(codePoint)));
            path.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            path.append(QChar(char16_t(codePoint)));
        }
        i += length;
    }
    return path;
}

QByteArray nativePath(const QString &path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype start = 0;
    const qsizetype size = path.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = path.at(i);
        // The low half of a proper pair can fall in the escape range: U+1F480 is D83D DC80.
        // Stepping over both halves keeps it from being taken for an escaped byte.
        if (c.isHighSurrogate() && i + 1 < size && path.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        const char16_t unit = c.unicode();
        if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF) {
            // The text since the last escape is encoded first, so the bytes keep their order.
            bytes += QStringView(path).mid(start, i - start).toUtf8();
            bytes += char(unit - EscapeBase);
            start = i + 1;
        }
    }
    bytes += QStringView(path).mid(start).toUtf8();
    return bytes;
}

QString absoluteFilePath(const QString &path)
{
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(currentFolder() + QLatin1Char('/') + path);
}

bool isWindowsDeviceName(const QString &name)
{
    // Only a dot or the end may follow the name, so com10 and console do not match.
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Trailing dots and blanks are dropped by Windows before the name is looked at.
    QString stem = name;
    while (stem.endsWith(QLatin1Char('.')) || stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    return device.match(stem).hasMatch();
}
