#include "cli/event_printer.h"

#include "upgrade/firmware_file.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>

#include "cli/terminal.h"

QString printableText(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\n' || u == u'\r')
            c = QLatin1Char(' ');
        else if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            c = QChar::ReplacementCharacter;
    }
    return shown;
}

QByteArray jsonLine(const QJsonObject &object)
{
    const QByteArray compact = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Outside strings JSON is ASCII punctuation, so DEL and the two-byte UTF-8
    // forms of U+0080..U+009F can only be inside strings.
    QByteArray escaped;
    escaped.reserve(compact.size());
    for (qsizetype i = 0; i < compact.size(); ++i) {
        const auto byte = static_cast<unsigned char>(compact.at(i));
        const auto next = i + 1 < compact.size() ? static_cast<unsigned char>(compact.at(i + 1)) : 0;
        if (byte == 0x7f) {
            escaped += "\\u007f";
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            // U+0080..U+009F is C2 followed by the code point's own byte.
            escaped += "\\u00" + QByteArray::number(next, 16);
            ++i;
        } else {
            escaped += char(byte);
        }
    }
    return escaped;
}

namespace {

// Cursor up n lines to the start of the first; nothing for none.
QByteArray upLines(int n)
{
    return n > 0 ? "\x1b[" + QByteArray::number(n) + 'A' : QByteArray();
}

} // namespace

EventPrinter::EventPrinter(FILE *out, Style style, bool bench) : out_(out), style_(style), bench_(bench)
{
    // A bench interleaves runs; a live bar would only be torn apart, so each
    // modem gets a line of its own.
    if (bench_ && style_ == Style::LiveBar)
        style_ = Style::Table;
}

void EventPrinter::status(const QString &prefix, const QString &text)
{
    QMutexLocker lock(&mutex_);
    if (style_ == Style::Json) {
        json(prefix, {{QStringLiteral("event"), QStringLiteral("status")}, {QStringLiteral("text"), text}});
        return;
    }
    if (style_ == Style::Table) {
        row(prefix).step = text;
        drawTable(false);
        return;
    }
    line(prefix, text);
    if (style_ == Style::LiveBar) {
        barText_.clear();
        drawBar();
    }
}

void EventPrinter::transient(const QString &prefix, const QString &text)
{
    QMutexLocker lock(&mutex_);
    if (style_ == Style::Table) {
        row(prefix).step = text;
        drawTable(true);
        return;
    }
    if (style_ != Style::LiveBar)
        return;
    barText_ = text;
    // A transfer's counts change with every block; the eye needs far fewer.
    if (barDrawn_.isValid() && barDrawn_.elapsed() < 100)
        return;
    drawBar();
}

void EventPrinter::progress(const QString &prefix, int percent, int position, int maximum)
{
    QMutexLocker lock(&mutex_);
    switch (style_) {
    case Style::Json:
        json(prefix, {{QStringLiteral("event"), QStringLiteral("progress")},
                      {QStringLiteral("percent"), percent},
                      {QStringLiteral("position"), position},
                      {QStringLiteral("maximum"), maximum}});
        break;
    case Style::LiveBar:
        barPercent_ = percent;
        drawBar();
        break;
    case Style::Table:
        row(prefix).percent = percent;
        drawTable(true);
        break;
    case Style::Lines:
        line(prefix, QStringLiteral("progress %1%").arg(percent));
        break;
    }
}

void EventPrinter::barLabel(const QString &prefix, const QString &text)
{
    QMutexLocker lock(&mutex_);
    if (style_ == Style::Table) {
        LiveRow &live = row(prefix);
        if (live.barLabel == text)
            return;
        // A countdown or an attempt is what the modem's line is there for: drawn at once.
        live.barLabel = text;
        drawTable(false);
        return;
    }
    if (style_ != Style::LiveBar || text == barLabel_)
        return;
    barLabel_ = text;
    if (barText_.isEmpty())
        drawBar();
}

void EventPrinter::message(const QString &prefix, bool error, const QString &text)
{
    QMutexLocker lock(&mutex_);
    if (style_ == Style::Json) {
        json(prefix, {{QStringLiteral("event"), QStringLiteral("message")},
                      {QStringLiteral("type"), error ? QStringLiteral("error") : QStringLiteral("information")},
                      {QStringLiteral("text"), text}});
        return;
    }
    // The result line that follows carries the message; the table shows the outcome.
    if (style_ == Style::Table)
        return;
    // A message box's lines on one line of their own.
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line(prefix, (error ? QStringLiteral("Error: ") : QStringLiteral("Information: ")) + flat.simplified());
}

void EventPrinter::firmware(const QString &prefix, const FirmwareFile &file)
{
    QMutexLocker lock(&mutex_);
    if (style_ == Style::Json) {
        json(prefix, {{QStringLiteral("event"), QStringLiteral("firmware")},
                      {QStringLiteral("operation"), static_cast<int>(file.operation)},
                      {QStringLiteral("name"), file.remoteName},
                      {QStringLiteral("path"), file.path},
                      {QStringLiteral("size"), file.size},
                      {QStringLiteral("sha256"), file.sha256},
                      {QStringLiteral("journal"), firmwareHistory(file)},
                      {QStringLiteral("journalRuns"), file.runs},
                      {QStringLiteral("journalFailed"), file.unconfirmed}});
        return;
    }
    // The live table has no room for it; the closing table names each file sent.
    if (style_ == Style::Table)
        return;
    for (const QString &text : firmwareLines(file))
        line(prefix, text);
}

void EventPrinter::result(const QString &prefix, const QJsonObject &fields, const QString &text)
{
    QMutexLocker lock(&mutex_);
    if (style_ == Style::Json) {
        QJsonObject object{{QStringLiteral("event"), QStringLiteral("result")}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            object.insert(it.key(), it.value());
        json(prefix, object);
        return;
    }
    if (style_ == Style::Table) {
        LiveRow &live = row(prefix);
        live.outcome = QStringLiteral("%1 (exit %2)").arg(fields.value(QStringLiteral("outcome")).toString())
                           .arg(fields.value(QStringLiteral("exitCode")).toInt());
        live.barLabel.clear();
        drawTable(false);
        return;
    }
    clearBar();
    line(prefix, text);
}

void EventPrinter::summary(const QJsonObject &fields, const QString &text)
{
    QMutexLocker lock(&mutex_);
    if (style_ == Style::Json) {
        QJsonObject object{{QStringLiteral("event"), QStringLiteral("summary")}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            object.insert(it.key(), it.value());
        json(QString(), object);
        return;
    }
    if (style_ == Style::Table)
        return;
    line(QString(), text);
}

void EventPrinter::benchStarts(const QStringList &labels)
{
    QMutexLocker lock(&mutex_);
    labels_ = labels;
    if (style_ == Style::Table)
        drawTable(false);
}

void EventPrinter::benchEnds(const QList<BenchRow> &rows, const QString &closing)
{
    QMutexLocker lock(&mutex_);
    clearTable();
    // These lines are never redrawn: they may fill the terminal's width.
    const int room = qMax(20, terminalColumns(out_));
    // The address a modem had before the write and the one it reports now are
    // two columns when they differ anywhere: a modem stopped before writing
    // may hold a factory one.
    const bool macNow = std::any_of(rows.cbegin(), rows.cend(),
                                    [](const BenchRow &r) { return !r.macNow.isEmpty() && r.macNow != r.mac; });
    QStringList headers{QStringLiteral("address"), QStringLiteral("outcome"), QStringLiteral("original MAC")};
    if (macNow)
        headers << QStringLiteral("MAC now");
    headers << QStringLiteral("seconds") << QStringLiteral("saved configuration");
    const int Fixed = int(headers.size()) - 1;
    QList<QStringList> cells{headers};
    for (const BenchRow &r : rows) {
        QStringList row{printableText(r.label), r.outcome, r.mac.isEmpty() ? QStringLiteral("-") : r.mac};
        if (macNow)
            row << (r.macNow.isEmpty() ? QStringLiteral("-") : r.macNow);
        row << (r.seconds.isEmpty() ? QStringLiteral("-") : r.seconds) << printableText(r.savedConfiguration);
        cells << row;
    }
    QList<int> widths(Fixed, 0);
    for (const QStringList &c : std::as_const(cells))
        for (int i = 0; i < Fixed; ++i)
            widths[i] = qMax(widths[i], int(c.at(i).size()));
    QByteArray text;
    for (const QStringList &c : std::as_const(cells)) {
        // The seconds are right-aligned: one blank before them is enough.
        QString front;
        for (int i = 0; i < Fixed; ++i)
            front += (i == Fixed - 1 ? c.at(i).rightJustified(widths[i]) : c.at(i).leftJustified(widths[i]))
                + (i == Fixed - 2 ? QStringLiteral(" ") : QStringLiteral("  "));
        QString whole = front + c.at(Fixed);
        // A path that does not fit beside the rest goes on a line of its own.
        if (whole.size() > room) {
            whole = front.trimmed();
            if (!c.at(Fixed).isEmpty())
                whole += QLatin1Char('\n')
                    + wrapWords(QStringLiteral("saved configuration: ") + c.at(Fixed), room - 2, 2)
                          .join(QLatin1Char('\n')).prepend(QStringLiteral("  "));
        }
        for (QString l : whole.split(QLatin1Char('\n'))) {
            l.truncate(room);
            while (l.endsWith(QLatin1Char(' ')))
                l.chop(1);
            text += l.toUtf8() + '\n';
        }
    }
    // What went wrong, and what to put back, where the table has no room for it.
    for (const BenchRow &r : rows)
        if (!r.success)
            for (const QString &l : wrapKeepingCommands(printableText(r.result), room, 4))
                text += l.toUtf8() + '\n';
    text += printableText(closing).left(room).toUtf8() + '\n';
    write(text);
}

EventPrinter::LiveRow &EventPrinter::row(const QString &prefix)
{
    LiveRow &live = rows_[prefix];
    live.started = true;
    return live;
}

QString EventPrinter::liveLine(const QString &label, const LiveRow &live, int room) const
{
    int labelWidth = 0;
    for (const QString &l : labels_)
        labelWidth = qMax(labelWidth, int(l.size()));
    QString text = printableText(label).leftJustified(qMin(labelWidth, 21)) + QStringLiteral("  ");
    if (!live.outcome.isEmpty()) {
        text += live.outcome;
    } else if (!live.started) {
        text += QStringLiteral("waiting");
    } else {
        const int filled = qBound(0, live.percent, 100) / 10;
        text += QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(10 - filled, QLatin1Char('.'))
            + QStringLiteral("] %1%  ").arg(live.percent, 3)
            // The wait or the attempt under way says more than the step it belongs to.
            + printableText(live.barLabel.isEmpty() ? live.step : live.barLabel);
    }
    return text.left(room);
}

void EventPrinter::drawTable(bool throttled)
{
    if (style_ != Style::Table || labels_.isEmpty())
        return;
    if (throttled && barDrawn_.isValid() && barDrawn_.elapsed() < 100)
        return;
    const int room = qMax(20, terminalColumns(out_) - 1);
    // Taller than the screen, the table keeps the modems under way, then the
    // ones finished, then the waiting ones, and counts the rest on its last line.
    const int height = qMax(3, terminalRows(out_) - 1);
    QList<bool> shown(labels_.size(), labels_.size() <= height);
    if (labels_.size() > height) {
        int left = height - 1;
        const auto pick = [&](auto wanted) {
            for (qsizetype i = 0; i < labels_.size() && left > 0; ++i) {
                const LiveRow live = rows_.value(labels_.at(i));
                if (!shown[i] && wanted(live)) {
                    shown[i] = true;
                    --left;
                }
            }
        };
        pick([](const LiveRow &r) { return r.started && r.outcome.isEmpty(); });
        pick([](const LiveRow &r) { return !r.outcome.isEmpty(); });
        pick([](const LiveRow &) { return true; });
    }
    QStringList lines;
    int doneHidden = 0, waitingHidden = 0, runningHidden = 0;
    for (qsizetype i = 0; i < labels_.size(); ++i) {
        const LiveRow live = rows_.value(labels_.at(i));
        if (shown[i])
            lines << liveLine(labels_.at(i), live, room);
        else if (!live.outcome.isEmpty())
            ++doneHidden;
        else if (live.started)
            ++runningHidden;
        else
            ++waitingHidden;
    }
    if (doneHidden + waitingHidden + runningHidden > 0)
        lines << QStringLiteral("... %1 more: %2 finished, %3 under way, %4 waiting")
                     .arg(doneHidden + waitingHidden + runningHidden).arg(doneHidden).arg(runningHidden)
                     .arg(waitingHidden).left(room);
    QByteArray bytes = '\r' + upLines(tableLines_ - 1);
    for (qsizetype i = 0; i < lines.size(); ++i)
        bytes += "\x1b[K" + lines.at(i).toUtf8() + (i + 1 < lines.size() ? "\n" : "");
    // A table that lost lines leaves none of them behind.
    if (lines.size() < tableLines_)
        bytes += "\x1b[J";
    write(bytes);
    tableLines_ = int(lines.size());
    barDrawn_.start();
}

void EventPrinter::clearTable()
{
    if (tableLines_ == 0)
        return;
    write('\r' + upLines(tableLines_ - 1) + "\x1b[J");
    tableLines_ = 0;
}

QStringList EventPrinter::wrapKeepingCommands(const QString &text, int room, int indent)
{
    // A command: the program, its options, and their values (a quoted shell
    // word may hold blanks); it ends at the quote or bracket around it.
    static const QRegularExpression command(QStringLiteral(
        "ulmare-cli(?: --[a-z-]+(?: (?!--)(?:'[^']*'|[^\\s\"'()]+))*)+"));
    const QString margin(indent, QLatin1Char(' '));
    QStringList lines;
    // Text after the first line is indented, as wrapWords indents it.
    auto add = [&](const QString &part) {
        if (part.isEmpty())
            return;
        if (lines.isEmpty()) {
            lines << wrapWords(part, room, indent);
            return;
        }
        for (const QString &l : wrapWords(part, qMax(1, room - indent), 0))
            lines << margin + l;
    };
    QString rest = text;
    for (QRegularExpressionMatch m = command.match(rest); m.hasMatch(); m = command.match(rest)) {
        QString before = rest.left(m.capturedStart()).trimmed();
        QString after = rest.mid(m.capturedEnd()).trimmed();
        // On a line of its own it needs no quotes or brackets around it; the
        // sentence's own stop stays with the sentence before it.
        if ((before.endsWith(QLatin1Char('"')) && after.startsWith(QLatin1Char('"')))
            || (before.endsWith(QLatin1Char('(')) && after.startsWith(QLatin1Char(')')))) {
            before.chop(1);
            after.remove(0, 1);
            before = before.trimmed();
        }
        while (!after.isEmpty() && QStringLiteral(".,;:)\"").contains(after.at(0))) {
            // "once more: COMMAND)." reads "once more)." above the command.
            if (before.endsWith(QLatin1Char(':')) && after.at(0) == QLatin1Char(')'))
                before.chop(1);
            before += after.at(0);
            after = after.mid(1).trimmed();
        }
        add(before);
        lines << (lines.isEmpty() ? QString() : margin) + m.captured();
        rest = after;
    }
    add(rest);
    return lines;
}

QStringList EventPrinter::wrapWords(const QString &text, int room, int indent)
{
    QStringList lines;
    QString current;
    const QString margin(indent, QLatin1Char(' '));
    for (QString word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        for (;;) {
            const QString start = lines.isEmpty() && current.isEmpty() ? QString() : margin;
            if (current.isEmpty()) {
                current = start + word;
            } else if (current.size() + 1 + word.size() <= room) {
                current += QLatin1Char(' ') + word;
            } else {
                lines << current;
                current.clear();
                continue;
            }
            // A word longer than a line is cut where the line ends.
            if (current.size() > room) {
                word = current.mid(room);
                lines << current.left(room);
                current.clear();
                continue;
            }
            break;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

void EventPrinter::line(const QString &prefix, const QString &text)
{
    clearBar();
    const QString full = prefix.isEmpty() ? text : prefix + QStringLiteral(": ") + text;
    write(printableText(full).toUtf8() + '\n');
}

void EventPrinter::json(const QString &prefix, QJsonObject object)
{
    if (!prefix.isEmpty())
        object.insert(QStringLiteral("host"), prefix);
    // When it happened, for a fleet's logs and for the waits between events.
    object.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    write(jsonLine(object) + '\n');
}

void EventPrinter::drawBar()
{
    // One column short of the edge: a line that fills the terminal wraps, and
    // each redraw would leave the wrapped part behind.
    const int room = terminalColumns(out_) - 1;
    const QString percent = QStringLiteral("] %1% ").arg(barPercent_, 3);
    // A transfer's counts say more than its percentage.
    const QString text = barText_.isEmpty() ? barLabel_ : barText_;
    // The bar gives way to the text, down to a short bar; what still does not fit is cut.
    const int width = qBound(10, room - 1 - int(percent.size()) - int(text.size()), 30);
    const int filled = barPercent_ * width / 100;
    const QString bar = QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'))
                        + percent + printableText(text);
    write("\r\x1b[K" + bar.left(qMax(0, room)).toUtf8());
    barShown_ = true;
    barDrawn_.start();
}

void EventPrinter::clearBar()
{
    if (!barShown_)
        return;
    write("\r\x1b[K");
    barShown_ = false;
}

void EventPrinter::write(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
    std::fflush(out_);
}
