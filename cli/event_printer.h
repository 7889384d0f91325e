#pragma once
// Where the runs' events go: lines for a person (with a live bar on a
// terminal, or a bench's live table), or one JSON object a line. Safe to call
// from several run threads; each event is written whole.

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <cstdio>

struct FirmwareFile;

// Text as a terminal should show it: control characters (C0, DEL, C1) that a
// modem or a file put there become U+FFFD, tabs and line breaks blanks, so no
// escape sequence reaches the terminal.
QString printableText(const QString &text);

// The object as one compact JSON line without its newline. Every control
// character (C0, DEL and C1) is written as a \u escape: Qt's writer leaves DEL
// and C1 bytes as they are, and 0x9B alone starts a terminal's control sequence.
QByteArray jsonLine(const QJsonObject &object);

// One modem's line of a bench's closing table.
struct BenchRow {
    QString label;
    QString outcome;            // "success", "failed-after-write", ...
    QString mac;                // the original address, read before the write
    QString macNow;             // what the modem reported last: after the write, or when the run stopped before it
    QString seconds;            // the run's length, empty when it never started
    QString savedConfiguration; // relative to the current folder
    QString result;             // the whole result line, printed beneath a failure
    bool success = false;
};

class EventPrinter {
public:
    // Table: a bench on a terminal, one live line per modem redrawn in place.
    enum class Style { Lines, LiveBar, Table, Json };

    EventPrinter(FILE *out, Style style, bool bench);

    Style style() const { return style_; }

    // prefix is the modem's address in a bench, empty for one modem.
    void status(const QString &prefix, const QString &text);
    // A status that a later one of the same kind replaces at once (a transfer's
    // byte counts): only the live bar and a bench's live table show it.
    void transient(const QString &prefix, const QString &text);
    void progress(const QString &prefix, int percent, int position, int maximum);
    // The bar's own text (a countdown, an attempt, a transfer's percentage): on
    // the live bar when no transfer's counts are there; JSON and plain lines
    // leave it out, as their statuses already say what is awaited.
    void barLabel(const QString &prefix, const QString &text);
    void message(const QString &prefix, bool error, const QString &text);
    // The patch or image about to be sent, before its upload: its lines, or a "firmware" event.
    void firmware(const QString &prefix, const FirmwareFile &file);
    // Fields other than "event" and "host" as in the JSON form; lines show text.
    void result(const QString &prefix, const QJsonObject &fields, const QString &text);
    // A line outside any run (the bench summary); in JSON form an event of its own.
    void summary(const QJsonObject &fields, const QString &text);

    // The bench's modems, in their order: the live table's lines.
    void benchStarts(const QStringList &labels);
    // The live table gives way to the closing table, each failure's result
    // beneath it and the closing line.
    void benchEnds(const QList<BenchRow> &rows, const QString &closing);

private:
    // A modem's state as its live line shows it.
    struct LiveRow {
        QString step;
        QString barLabel;
        QString outcome; // once its result is out
        int percent = 0;
        bool started = false;
    };
    LiveRow &row(const QString &prefix);
    // throttled: a change that many more follow (blocks, percentages) waits
    // for the next tenth of a second.
    void drawTable(bool throttled);
    void clearTable();
    QString liveLine(const QString &label, const LiveRow &row, int room) const;
    // Text cut at word boundaries to lines of at most room columns, each after the first indented.
    static QStringList wrapWords(const QString &text, int room, int indent);
public:
    // The same, except that each command the text suggests ("ulmare-cli --host
    // ...") stands whole on a line of its own, however long, to be copied as it is.
    static QStringList wrapKeepingCommands(const QString &text, int room, int indent);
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
    QStringList labels_;
    QHash<QString, LiveRow> rows_;
    int tableLines_ = 0; // lines of the live table on screen, the cursor at the end of the last
};
