#pragma once
// Where the runs' events go: lines for a person (with a live bar on a
// terminal) or one JSON object a line. Safe to call from several run threads;
// each event is written whole.

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <cstdio>

// Text as a terminal should show it: control characters (C0, DEL, C1) that a
// modem or a file put there become U+FFFD, tabs and line breaks blanks, so no
// escape sequence reaches the terminal.
QString printableText(const QString &text);

class EventPrinter {
public:
    enum class Style { Lines, LiveBar, Json };

    EventPrinter(FILE *out, Style style, bool bench);

    Style style() const { return style_; }

    // prefix is the modem's address in a bench, empty for one modem.
    void status(const QString &prefix, const QString &text);
    // A status that a later one of the same kind replaces at once (a transfer's
    // byte counts): only the live bar shows it as it changes.
    void transient(const QString &prefix, const QString &text);
    void progress(const QString &prefix, int percent, int position, int maximum);
    // The bar's own text (a countdown, an attempt, a transfer's percentage): on
    // the live bar when no transfer's counts are there; JSON and plain lines
    // leave it out, as their statuses already say what is awaited.
    void barLabel(const QString &prefix, const QString &text);
    void message(const QString &prefix, bool error, const QString &text);
    // Fields other than "event" and "host" as in the JSON form; lines show text.
    void result(const QString &prefix, const QJsonObject &fields, const QString &text);
    // A line outside any run (the bench summary); in JSON form an event of its own.
    void summary(const QJsonObject &fields, const QString &text);

private:
    void line(const QString &prefix, const QString &text);
    void json(const QString &prefix, QJsonObject object);
    void drawBar();
    void clearBar();
    void write(const QByteArray &bytes);

    FILE *out_;
    Style style_;
    bool bench_;
    QMutex mutex_;
    bool barShown_ = false;
    int barPercent_ = 0;
    QString barText_;
    QString barLabel_;
    QElapsedTimer barDrawn_;
};
