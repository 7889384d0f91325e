/*
 * Checks how bytes from an FTP control connection become replies, and how socket errors become
 * numbered texts. Bytes go in through feed(), take() hands out finished replies in the order they
 * came, and state() tells whether the reader still works or has stopped as Overlong or Malformed.
 * A stopped reader hands out nothing more; clear() puts an Overlong one back to work. Each test
 * makes its own reader, so no state passes between rows.
 */
#include "ftp/ftp_error.h"
#include "ftp/ftp_reply.h"

#include <QtTest>

// Qt Test finds its tests through the private slots. A slot ending in _data fills the table for
// the slot of the same name without that ending, which then runs once per row. QFETCH looks
// columns up by name, so the names there and in addColumn must change together.
class TestFtpReply : public QObject {
    Q_OBJECT
private slots:
    void codeIsTheLeadingDigits_data();
    void codeIsTheLeadingDigits();
    void repliesSplitAcrossArrivals_data();
    void repliesSplitAcrossArrivals();
    void overlongInputStopsTheReader_data();
    void overlongInputStopsTheReader();
    void replyWithoutCodeStopsTheReader_data();
    void replyWithoutCodeStopsTheReader();
    void clearDropsUnreadText();
    void repliesWaitUntilTaken();
    void floodBehindUnreadReplyIsBounded_data();
    void floodBehindUnreadReplyIsBounded();
    void socketErrorTexts_data();
    void socketErrorTexts();
};

void TestFtpReply::codeIsTheLeadingDigits_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code");
    QTest::newRow("plain") << QByteArray("230 Logged in\r\n") << 230;
    QTest::newRow("continuation") << QByteArray("220-Hello\r\n") << 220;
    QTest::newRow("no digit") << QByteArray("Hello\r\n") << 0;
    QTest::newRow("blank first") << QByteArray(" 220 x\r\n") << 0;
    // code() asks for no fixed length, so a lone 5 gives 5. The Reader is stricter and stops on a
    // line such as "22 ok".
    QTest::newRow("short") << QByteArray("5\r\n") << 5;
    // Forty nines do not fit an int, so the value must stop at the largest one instead of
    // overflowing.
    QTest::newRow("endless digits saturate") << QByteArray(40, '9') << std::numeric_limits<int>::max();
}

void TestFtpReply::codeIsTheLeadingDigits()
{
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QCOMPARE(FtpReply::code(line), code);
}

void TestFtpReply::repliesSplitAcrossArrivals_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::newRow("single") << QByteArray("331 Password required\r\n") << QList<int>{331}
                            << QList<QByteArray>{"331 Password required\r\n"};
    // The text kept is the opening line with its line ending. " 220 indented" starts with a blank
    // and so belongs to the reply's text; "220 ready" ends the reply, and 230 starts the next one.
    QTest::newRow("multi-line keeps first line")
        << QByteArray("220-Welcome\r\n220-second\r\n 220 indented\r\n220 ready\r\n230 ok\r\n")
        << QList<int>{220, 230} << QList<QByteArray>{"220-Welcome\r\n", "230 ok\r\n"};
    // Only the opening code and a space end a multi-line reply; anything else is its text.
    QTest::newRow("text line does not end the reply")
        << QByteArray("150-Opening\r\nThe file follows.\r\n150 Go\r\n426 Aborted\r\n") << QList<int>{150, 426}
        << QList<QByteArray>{"150-Opening\r\n", "426 Aborted\r\n"};
    QTest::newRow("another code does not end the reply")
        << QByteArray("150-Opening\r\n226 not yet\r\n150 Go\r\n") << QList<int>{150}
        << QList<QByteArray>{"150-Opening\r\n"};
    QTest::newRow("code without a space does not end the reply")
        << QByteArray("200-PORT\r\n200\r\n200-still\r\n200 ok\r\n") << QList<int>{200}
        << QList<QByteArray>{"200-PORT\r\n"};
    QTest::newRow("unended multi-line reply waits")
        << QByteArray("220-Welcome\r\nfree text\r\n") << QList<int>{} << QList<QByteArray>{};
    QTest::newRow("bare line feed") << QByteArray("200 ok\n250 done\n") << QList<int>{200, 250}
                                    << QList<QByteArray>{"200 ok\n", "250 done\n"};
    // The last line has the right code and a space but no line feed yet, so it cannot close the
    // reply.
    QTest::newRow("incomplete waits") << QByteArray("220-a\r\n220 b") << QList<int>{} << QList<QByteArray>{};
}

void TestFtpReply::repliesSplitAcrossArrivals()
{
    QFETCH(QByteArray, wire);
    QFETCH(QList<int>, codes);
    QFETCH(QList<QByteArray>, texts);
    // Byte by byte and all at once must give the same replies.
    for (qsizetype step : {qsizetype(1), wire.size()}) {
        FtpReply::Reader reader;
        QList<int> gotCodes;
        QList<QByteArray> gotTexts;
        for (qsizetype i = 0; i < wire.size(); i += step) {
            reader.feed(wire.mid(i, step));
            while (auto reply = reader.take()) {
                gotCodes << reply->code;
                gotTexts << reply->text;
            }
        }
        QCOMPARE(gotCodes, codes);
        QCOMPARE(gotTexts, texts);
        QCOMPARE(reader.state(), FtpReply::Reader::State::Reading);
    }
}

void TestFtpReply::overlongInputStopsTheReader_data()
{
    QTest::addColumn<QByteArray>("wire");
    QByteArray endless;
    // Each line is 24 bytes and opens with "220-", so none can close the reply. The loop ends once
    // the text is longer than MaxReplyLength, by 24 bytes at most.
    while (endless.size() <= FtpReply::MaxReplyLength)
        endless += "220-still greeting you\r\n";
    QTest::newRow("line without end") << QByteArray("220 ") + QByteArray(FtpReply::MaxLineLength + 1, 'x');
    // Without its CR LF this line is 4 bytes over MaxLineLength, because "220 " comes on top of
    // the x's.
    QTest::newRow("long line with end") << QByteArray("220 ") + QByteArray(FtpReply::MaxLineLength, 'x') + "\r\n";
    QTest::newRow("endless continuation") << endless;
}

void TestFtpReply::overlongInputStopsTheReader()
{
    QFETCH(QByteArray, wire);
    FtpReply::Reader reader;
    for (qsizetype i = 0; i < wire.size(); i += 4096)
        reader.feed(wire.mid(i, 4096));
    QVERIFY(!reader.take());
    QCOMPARE(reader.state(), FtpReply::Reader::State::Overlong);
}

void TestFtpReply::replyWithoutCodeStopsTheReader_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QList<int>>("before"); // replies taken before the bad one arrived
    QTest::newRow("word") << QByteArray("hello\r\n") << QList<int>{};
    QTest::newRow("after a reply") << QByteArray("226 ok\r\nsure\r\n") << QList<int>{226};
    // A reply needs a code of exactly three digits, so 22 and 2200 both fail. 000 and 600 have
    // three and fail on the first digit.
    QTest::newRow("two digits") << QByteArray("22 ok\r\n") << QList<int>{};
    QTest::newRow("four digits") << QByteArray("2200 ok\r\n") << QList<int>{};
    QTest::newRow("first digit 0") << QByteArray("000 ok\r\n") << QList<int>{};
    QTest::newRow("first digit 6") << QByteArray("600 ok\r\n") << QList<int>{};
    QTest::newRow("blank first") << QByteArray(" 220 ok\r\n") << QList<int>{};
    QTest::newRow("empty line") << QByteArray("\r\n") << QList<int>{};
}

void TestFtpReply::replyWithoutCodeStopsTheReader()
{
    QFETCH(QByteArray, wire);
    QFETCH(QList<int>, before);
    FtpReply::Reader reader;
    QList<int> codes;
    // Taking after each byte matters for the row "after a reply": the 226 is handed out before
    // "sure" has ended and stopped the reader.
    for (char c : wire) {
        reader.feed(QByteArray(1, c));
        while (auto reply = reader.take())
            codes << reply->code;
    }
    QCOMPARE(codes, before);
    QCOMPARE(reader.state(), FtpReply::Reader::State::Malformed);
    // Nothing after it counts either.
    reader.feed("200 ok\r\n");
    QVERIFY(!reader.take());
}

void TestFtpReply::clearDropsUnreadText()
{
    FtpReply::Reader reader;
    reader.feed("226 Transfer complete\r\n221-bye");
    QVERIFY(reader.hasUnread());
    reader.clear();
    QVERIFY(!reader.hasUnread());
    // Had "221-bye" survived clear(), this text would join it in one line that opens a multi-line
    // reply, and take() would return nothing. Had the 226 survived, it would come out first.
    reader.feed("221 Goodbye\r\n");
    const auto reply = reader.take();
    QVERIFY(reply);
    QCOMPARE(reply->text, QByteArray("221 Goodbye\r\n"));
}

void TestFtpReply::repliesWaitUntilTaken()
{
    FtpReply::Reader reader;
    reader.feed("150 Opening\r\n226-Transfer\r\n226 complete\r\n");
    reader.feed("221 Goodbye\r\n");
    QList<QByteArray> texts;
    while (auto reply = reader.take())
        texts << reply->text;
    QCOMPARE(texts, (QList<QByteArray>{"150 Opening\r\n", "226-Transfer\r\n", "221 Goodbye\r\n"}));
    QVERIFY(!reader.hasUnread());
}

void TestFtpReply::floodBehindUnreadReplyIsBounded_data()
{
    QTest::addColumn<QByteArray>("flood");
    QTest::newRow("complete replies") << QByteArray("200 flood\r\n");
    QTest::newRow("endless continuation") << QByteArray("200-flood\r\n");
    QTest::newRow("endless line") << QByteArray("xxxxxxxxxxxx");
}

void TestFtpReply::floodBehindUnreadReplyIsBounded()
{
    QFETCH(QByteArray, flood);
    // The limits hold for every byte, whether or not the reply before it was taken.
    const qsizetype bound = FtpReply::MaxReplyLength + 2 * (FtpReply::MaxLineLength + 2);
    FtpReply::Reader reader;
    reader.feed("226 Transfer complete\r\n");
    // Integer division gives whole copies only: 4096 / 11 is 372, so a chunk is 4092 bytes and no
    // line is cut at its edge.
    const QByteArray chunk = flood.repeated(4096 / flood.size());
    for (qsizetype fed = 0; fed < 4 * FtpReply::MaxReplyLength; fed += chunk.size()) {
        reader.feed(chunk);
        QVERIFY2(reader.buffered() <= bound, qPrintable(QString::number(reader.buffered())));
    }
    QCOMPARE(reader.state(), FtpReply::Reader::State::Overlong);
    // Out of step from there on: nothing is handed out, not even what came first.
    QVERIFY(!reader.take());
    // clear() must lift the Overlong state as well as drop the text. value_or() turns a missing
    // reply into a default one, so no empty optional is read.
    reader.clear();
    reader.feed("221 Goodbye\r\n");
    QCOMPARE(reader.take().value_or(FtpReply::Reply{}).code, 221);
}

void TestFtpReply::socketErrorTexts_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("reset") << int(QAbstractSocket::RemoteHostClosedError) << "10054: Connection reset by peer";
    QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << "10061: Connection refused";
    QTest::newRow("network") << int(QAbstractSocket::NetworkError) << "10050: Network is down";
    QTest::newRow("unknown") << int(QAbstractSocket::UnknownSocketError) << "Unknown Error No. 0";
}

void TestFtpReply::socketErrorTexts()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    // Runs both steps in a row: RemoteHostClosedError becomes 10054, and text() puts that number
    // before its description.
    QCOMPARE(FtpSocketError::text(FtpSocketError::number(QAbstractSocket::SocketError(error))), text);
    QCOMPARE(FtpSocketError::text(12345), QStringLiteral("Unknown Error No. 12345"));
}

QTEST_GUILESS_MAIN(TestFtpReply)
#include "tst_ftp_reply.moc"
