#include "cli/event_printer.h"

#include <QJsonDocument>
#include <QMutexLocker>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <unistd.h>
#endif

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

namespace {

// The width of the terminal the bar is drawn on, asked at each draw so a
// resized window is followed.
int terminalColumns(FILE *out)
{
#ifdef Q_OS_UNIX
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

} // namespace

EventPrinter::EventPrinter(FILE *out, Style style, bool bench) : out_(out), style_(style), bench_(bench)
{
    // A bench interleaves runs; a live bar would only be torn apart.
    if (bench_ && style_ == Style::LiveBar)
        style_ = Style::Lines;
}

void EventPrinter::status(const QString &prefix, const QString &text)
{
    QMutexLocker lock(&mutex_);
    if (style_ == Style::Json) {
        json(prefix, {{QStringLiteral("event"), QStringLiteral("status")}, {QStringLiteral("text"), text}});
        return;
    }
    line(prefix, text);
    if (style_ == Style::LiveBar) {
        barText_.clear();
        drawBar();
    }
}

void EventPrinter::transient(const QString &, const QString &text)
{
    QMutexLocker lock(&mutex_);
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
    case Style::Lines:
        line(prefix, QStringLiteral("progress %1%").arg(percent));
        break;
    }
}

void EventPrinter::barLabel(const QString &, const QString &text)
{
    QMutexLocker lock(&mutex_);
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
    // A message box's lines on one line of their own.
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line(prefix, (error ? QStringLiteral("Error: ") : QStringLiteral("Information: ")) + flat.simplified());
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
    line(QString(), text);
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
    write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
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
