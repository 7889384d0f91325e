#include "cli/shell_quote.h"

#include <algorithm>

namespace {

bool isPlain(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || QStringView(u"_@%+=:,./-").contains(c);
}

// Shown as U+FFFD on a terminal, so written as printf's octal escapes instead.
bool isControl(char16_t u)
{
    return (u < 0x20 && u != u'\n') || (u >= 0x7f && u <= 0x9f);
}

} // namespace

std::optional<QString> shellQuoted(const QString &word)
{
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), isPlain))
        return word;
    // Single quotes keep everything but the quote itself, which stands outside
    // them as \'; a line break stays inside them as it is.
    QString quoted;
    bool open = false;
    const auto close = [&] {
        if (open)
            quoted += QLatin1Char('\'');
        open = false;
    };
    for (const QChar c : word) {
        if (c == u'\'') {
            close();
            quoted += QStringLiteral("\\'");
        } else if (isControl(c.unicode())) {
            close();
            QString octal;
            for (const char byte : QString(c).toUtf8())
                octal += QStringLiteral("\\%1").arg(static_cast<unsigned char>(byte), 3, 8, QLatin1Char('0'));
            quoted += QStringLiteral("\"$(printf '%1')\"").arg(octal);
        } else {
            if (!open)
                quoted += QLatin1Char('\'');
            open = true;
            quoted += c;
        }
    }
    close();
    return quoted.isEmpty() ? QStringLiteral("''") : quoted;
}
