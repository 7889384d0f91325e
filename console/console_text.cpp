#include "console/console_text.h"

void ConsoleText::append(QStringView text)
{
    text_ += text;
    if (text_.size() > 2 * window_) {
        const qsizetype cut = firstKept();
        text_.remove(0, cut);
        dropped_ += cut;
    }
}

void ConsoleText::clear()
{
    dropped_ += text_.size();
    text_.clear();
}

qint64 ConsoleText::find(const QString &needle, qint64 from) const
{
    const qsizetype at = qsizetype(qMax(from, start()) - dropped_);
    if (at > text_.size())
        return -1;
    const qsizetype found = text_.indexOf(needle, at, Qt::CaseSensitive);
    return found < 0 ? -1 : dropped_ + found;
}

QString ConsoleText::mid(qint64 at, qsizetype n) const
{
    if (at < start() || at >= end())
        return {};
    return text_.mid(qsizetype(at - dropped_), n);
}
