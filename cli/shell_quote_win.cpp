#include "cli/shell_quote.h"

#include <algorithm>

namespace {

bool isPlain(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || QStringView(u"_+=:./\\-").contains(c);
}

// What a double-quoted word cannot carry through both cmd and PowerShell:
// cmd expands %NAME% (and !NAME! with delayed expansion) inside quotes,
// PowerShell $ and the backtick, both end the word at a quote, PowerShell
// takes the typographic quotes for quotes, and no command line holds a line
// break or another control character.
bool breaksQuotes(char16_t u)
{
    return QStringView(u"\"%!$`\u201C\u201D\u201E").contains(QChar(u)) || u < 0x20 || (u >= 0x7f && u <= 0x9f);
}

} // namespace

std::optional<QString> shellQuoted(const QString &word)
{
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), isPlain))
        return word;
    if (std::any_of(word.begin(), word.end(), [](QChar c) { return breaksQuotes(c.unicode()); }))
        return std::nullopt;
    // The C runtime reads backslashes before the closing quote as escapes: doubled, they stay themselves.
    qsizetype trailing = 0;
    while (trailing < word.size() && word.at(word.size() - 1 - trailing) == u'\\')
        ++trailing;
    return QLatin1Char('"') + word + QString(trailing, QLatin1Char('\\')) + QLatin1Char('"');
}
