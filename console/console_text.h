#pragma once
// Text received on the console, of which only the newest window is kept. Positions
// count from the first character ever appended, so one taken before a question
// still points at the same place after older text has been dropped or cleared.

#include <QString>

class ConsoleText {
public:
    explicit ConsoleText(qsizetype window) : window_(window) {}

    void append(QStringView text);
    // Drops everything; positions go on counting from where the text ended.
    void clear();

    // Position just past the newest character.
    qint64 end() const { return dropped_ + text_.size(); }
    // Position of the oldest character kept.
    qint64 start() const { return dropped_ + firstKept(); }
    // The kept window.
    QString window() const { return text_.mid(firstKept()); }
    // Position of the first occurrence at or after from (exact case), or -1.
    qint64 find(const QString &needle, qint64 from) const;
    // Up to n characters from position at (fewer where the text ends); empty when at
    // lies outside the kept window.
    QString mid(qint64 at, qsizetype n) const;

private:
    // The text holds up to two windows, so that dropping old text costs little per character.
    qsizetype firstKept() const { return qMax<qsizetype>(0, text_.size() - window_); }

    qsizetype window_;
    QString text_;
    qint64 dropped_ = 0; // characters removed from the front of text_
};
