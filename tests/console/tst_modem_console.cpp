// The console operations over a real loopback session with a scripted modem: the
// response log, login, MAC read and the commands, bytes compared on the wire.

#include "base/timing.h"
#include "console/modem_console.h"
#include "console/telnet_client.h"
#include "fixtures/telnet/scripted_telnet_server.h"
#include "ftp/ftp_client.h"
#include "scripted_ftp_server.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <build_settings.h>
#include <memory>

// Drives a ModemConsole through a real TelnetClient against a scripted server on loopback, and
// checks both what the console concludes and the exact bytes that reached the server. Bytes sent
// by the server pass through the client into the console's response log, where login results and
// MAC addresses are searched for. Everything runs on one event loop, so server handlers answer
// while a console call is still waiting. A greeting or scripted reply therefore has to be set up
// before the connect or the question it belongs to. Each test and data row gets a fresh server,
// client and console.
class ModemConsoleTest : public QObject {
    Q_OBJECT

    // Console waits of 300 ms become 150 ms: ample for a peer on loopback.
    Timing timing{0.5};
    // The console gets these two through callbacks set up in init(), so a test may change them at
    // any point and the next login attempt sees the new text.
    QString user = QStringLiteral("admin");
    QString password = QStringLiteral("secret");
    // The order matters: members are destroyed in reverse, so the console goes before the client
    // it was built on, and the client before the server it talks to.
    std::unique_ptr<ScriptedTelnetServer> server;
    std::unique_ptr<TelnetClient> client;
    std::unique_ptr<ModemConsole> console;

    // Waits until the client reports the session up, since the connect attempt alone does not
    // prove it. A failing QTRY macro returns only from this helper, not from the test that called
    // it.
    void connectConsole()
    {
        client->setHostName(QStringLiteral("127.0.0.1"));
        client->setPort(server->port());
        console->ConsoleConnectAttempt();
        QTRY_VERIFY(client->IsConnected());
    }

    // Feeds chunks one network read at a time, each handled before the next is sent.
    void feed(const QByteArrayList &chunks)
    {
        QSignalSpy spy(client.get(), &TelnetClient::DataAvailable);
        for (const QByteArray &chunk : chunks) {
            // Taken before the send, so the wait below is for exactly one more signal. Without
            // that wait TCP could merge two chunks into one read, and the log would then hold one
            // line break instead of two.
            const qsizetype before = spy.count();
            server->send(chunk);
            QTRY_COMPARE(spy.count(), before + 1);
        }
    }

    // On the latest connection, the nth "do getserialize" is answered with answers[n]
    // (nothing past the list), lateMs after it arrives; a '|' in an answer is a pause
    // of 40 ms between two network writes.
    void answerEachQuestion(const QByteArrayList &answers, int lateMs = 0)
    {
        // The connection is fixed when the helper is called, so a test that reconnects must call
        // this after the new session is up. Called earlier, it would go on watching the old
        // session.
        const int connection = server->connectionCount() - 1;
        // The handler stays connected until the server is destroyed in cleanup(). The counter of
        // answered questions lives in the lambda itself, which is why it is mutable.
        QObject::connect(server.get(), &ScriptedTelnetServer::bytesReceived, server.get(),
                         [this, connection, answers, lateMs, answered = qsizetype(0)]() mutable {
            // Counts whole questions in everything received so far, because one network read may
            // hold half a command or several. With two questions in a single read, asked becomes 2
            // and the loop sends answers[0] and then answers[1].
            const qsizetype asked = server->received(connection).count("do getserialize\n");
            for (; answered < asked; ++answered) {
                // value() gives an empty array past the end of the list, and splitting that yields
                // one empty piece, so a surplus question is counted as handled but gets no bytes.
                const QByteArrayList pieces = answers.value(answered).split('|');
                for (qsizetype i = 0; i < pieces.size(); ++i) {
                    // Piece 0 goes after lateMs and piece 1 after lateMs + 40. The piece is copied
                    // into the lambda because the list is gone when the timer fires, and the
                    // server as context cancels the timer if it is destroyed first.
                    QTimer::singleShot(lateMs + 40 * int(i), server.get(), [this, connection, piece = pieces[i]] {
                        if (!piece.isEmpty())
                            server->send(piece, connection);
                    });
                }
            }
        });
    }

private slots:
    // Qt Test runs all functions and rows on one object, so a user name or password changed by an
    // earlier test has to be put back here.
    void init()
    {
        user = QStringLiteral("admin");
        password = QStringLiteral("secret");
        server = std::make_unique<ScriptedTelnetServer>();
        client = std::make_unique<TelnetClient>();
        // The credentials go in as functions rather than as text;
        // loginReadsCredentialsAtEachAttempt depends on this.
        console = std::make_unique<ModemConsole>(
            *client, timing, [this] { return user; }, [this] { return password; });
    }

    void cleanup()
    {
        // Users go before what they use: the console works on the client, and the client may still
        // hold a session with the server.
        console.reset();
        client.reset();
        server.reset();
    }

    // Each chunk becomes one log entry with CR LF added, even if it already ended in one. In the
    // first row "Password: " takes 10 characters and its CR LF two more, so the text is found at
    // 12.
    void logsOneLinePerChunk_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<int>("position");
        QTest::newRow("whole answer") << QByteArrayList{"Password: \r\nLogin Successful\r\n"}
                                      << QStringLiteral("Password: \r\nLogin Successful\r\n\r\n")
                                      << QStringLiteral("Login Successful") << 12;
        // The line break added after the first read falls inside the text, so a search over the
        // joined log does not find it.
        QTest::newRow("answer split over two reads")
            << QByteArrayList{"Login Succ", "essful"} << QStringLiteral("Login Succ\r\nessful\r\n")
            << QStringLiteral("Login Successful") << -1;
        QTest::newRow("label split over two reads")
            << QByteArrayList{"Ethernet Mac ", "Address: 00:11:22:33:44:55"}
            << QStringLiteral("Ethernet Mac \r\nAddress: 00:11:22:33:44:55\r\n")
            << QStringLiteral("Ethernet Mac Address: ") << -1;
        // The search is case-sensitive.
        QTest::newRow("other letter case") << QByteArrayList{"login successful"}
                                           << QStringLiteral("login successful\r\n")
                                           << QStringLiteral("Login Successful") << -1;
        // A zero byte is left out; what follows it in the chunk stays.
        QTest::newRow("zero byte inside") << QByteArrayList{QByteArray("abc\0def", 7), "ghi"}
                                          << QStringLiteral("abcdef\r\nghi\r\n") << QStringLiteral("def") << 3;
        // With the leading zero byte dropped, "xyz" and its CR LF take positions 0 to 4, which
        // puts "k" at 5.
        QTest::newRow("zero byte first") << QByteArrayList{QByteArray("\0xyz", 4), "k"}
                                         << QStringLiteral("xyz\r\nk\r\n") << QStringLiteral("k") << 5;
        // Dropping the zero bytes leaves bare CRs, and these stay in the log: the text begins at
        // 1, after the first of them. The explicit length of 22 is needed because a plain literal
        // would end at its first zero byte.
        QTest::newRow("CR NUL line ends") << QByteArrayList{QByteArray("\r\0Login Successful\r\0# ", 22)}
                                          << QStringLiteral("\rLogin Successful\r# \r\n")
                                          << QStringLiteral("Login Successful") << 1;
        QTest::newRow("first occurrence") << QByteArrayList{"ab ab"} << QStringLiteral("ab ab\r\n")
                                          << QStringLiteral("ab") << 0;
        QTest::newRow("bytes above 127 one character each")
            << QByteArrayList{"caf\xe9 \xff\xff"} << QStringLiteral(u"caf\u00e9 \u00ff\r\n")
            << QStringLiteral(u"\u00ff") << 5;
    }

    void logsOneLinePerChunk()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QString, log);
        QFETCH(QString, needle);
        QFETCH(int, position);
        connectConsole();
        feed(chunks);
        QCOMPARE(console->responseLog(), log);
        QCOMPARE(console->FindInResponseLog(needle), position);
        // Clearing must leave nothing behind, as the second round below expects the same positions
        // counted from 0 again.
        console->ClearResponseLog();
        QCOMPARE(console->responseLog(), QString());
        QCOMPARE(console->FindInResponseLog(needle), -1);
        // The same chunks handed to the log straight, past the Telnet layer (whose
        // only part here is a doubled 255 made one).
        for (const QByteArray &chunk : chunks)
            console->TnEmulVT1DataAvailable(QByteArray(chunk).replace("\xff\xff", "\xff"));
        // Equal results without the socket show that the added line breaks and the dropped zero
        // bytes are the work of the log itself.
        QCOMPARE(console->responseLog(), log);
        QCOMPARE(console->FindInResponseLog(needle), position);
    }

    // A rebooted modem answers afresh: the earlier session's words no longer count.
    void eachSessionStartsAnEmptyLog()
    {
        connectConsole();
        feed({"Login Successful"});
        console->ConsoleConnectAttempt(); // a new session, as after a reboot
        QTRY_VERIFY(client->IsConnected());
        feed({"# "});
        QCOMPARE(console->responseLog(), QStringLiteral("# \r\n"));
        // No reply is scripted, so only text left over from the first session could make this
        // attempt succeed.
        QVERIFY(!console->ConsoleLoginAttempt());
    }

    // A modem that never stops talking: the log keeps the newest window, in which
    // answers are found and the MAC address is read at its place, even when more
    // than the window came between the question and its answer.
    void logKeepsNewestWindow()
    {
        connectConsole();
        const qsizetype window = ModemConsole::ResponseLogWindow;
        const QByteArray noise(2046, 'x'); // 2048 characters a chunk with its line break
        const QByteArray mac = "Ethernet Mac Address: 00:11:22:33:44:55 end";
        // Hands the noise straight to the console, past the socket, so the amount logged is exact
        // and does not depend on how TCP cuts the stream.
        const auto chatter = [&](qsizetype chunks) {
            for (qsizetype i = 0; i < chunks; ++i)
                console->TnEmulVT1DataAvailable(noise);
        };
        // Before the question, enough for the stored text to be cut and to grow again
        // close to two windows, so that it is cut once more soon after the question;
        // and a label that must not answer it.
        console->TnEmulVT1DataAvailable("Login Successful");
        // By the time of the question this label has been pushed out of the window. It carries
        // another address than the later decoy, so a wrong result tells which of the two was
        // picked up.
        console->TnEmulVT1DataAvailable("Ethernet Mac Address: 66:66:66:66:66:66");
        chatter(3 * window / 2048 - 1);
        // Logged last before the question, and only half a window of noise follows, so this label
        // is still in the log when the answer comes. A search from the start of the log would
        // return 02:66:66:66:66:66.
        console->TnEmulVT1DataAvailable("Ethernet Mac Address: 02:66:66:66:66:66");
        // The answer, as the question reaches the modem: half a window, then the address.
        bool answered = false;
        QObject::connect(server.get(), &ScriptedTelnetServer::bytesReceived, server.get(), [&] {
            // A command may arrive in pieces, so the handler waits until the whole line is in. The
            // flag keeps the answer to a single one, however many more reads follow.
            if (answered || !server->received().endsWith("do getserialize\n"))
                return;
            answered = true;
            chatter(window / 2 / 2048);
            console->TnEmulVT1DataAvailable(mac);
            console->TnEmulVT1DataAvailable("# ");
        });
        QVERIFY(console->ReadMacAddress());
        QVERIFY(answered);
        QCOMPARE(console->macAddress(), QStringLiteral("00:11:22:33:44:55"));

        const QString log = console->responseLog();
        // The visible log is exactly one window long, although the stored text behind it may be
        // longer between two cuts.
        QCOMPARE(log.size(), window);
        QVERIFY(log.endsWith(QString::fromLatin1(mac) + QStringLiteral("\r\n# \r\n")));
        QCOMPARE(console->FindInResponseLog(QStringLiteral("Login Successful")), -1);
        // Six characters follow the address entry: its CR LF, "# " and another CR LF. The entry
        // itself is 43 characters long, so it starts at window - 49, counted from the start of the
        // visible window and not of all text ever logged.
        QCOMPARE(console->FindInResponseLog(QString::fromLatin1(mac)), int(window - mac.size() - 6));
        QVERIFY(!console->ConsoleLoginAttempt());
    }

    // An empty name or password still sends its carriage return, because the modem's two prompts
    // each need one. In the UTF-8 row the literal is split before "5", as a hex escape would
    // otherwise take that digit in.
    void loginSendsNameAndPasswordEachWithCarriageReturn_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("name and password") << "admin" << "secret" << QByteArray("admin\rsecret\r");
        QTest::newRow("empty user name") << "" << "secret" << QByteArray("\rsecret\r");
        QTest::newRow("empty password") << "root" << "" << QByteArray("root\r\r");
        // The same bytes as the FTP channel sends for the same text.
        QTest::newRow("UTF-8") << "r\u00e9seau" << "\u20ac5" << QByteArray("r\xc3\xa9seau\r\xe2\x82\xac" "5\r");
    }

    void loginSendsNameAndPasswordEachWithCarriageReturn()
    {
        QFETCH(QString, name);
        QFETCH(QString, pass);
        QFETCH(QByteArray, wire);
        user = name;
        password = pass;
        connectConsole();
        // With no reply scripted the attempt waits in vain and returns false. By then both lines
        // have reached the server, so the bytes can be compared at once.
        QVERIFY(!console->ConsoleLoginAttempt());
        QCOMPARE(server->received(), wire);
    }

    // A control character inside a text would end the line early: "secret\nreboot default" could
    // reach the modem as a password followed by a command.
    void loginTextWithLineBreakSendsNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("pass");
        QTest::newRow("LF in the password") << "admin" << "secret\nreboot default";
        QTest::newRow("CR in the password") << "admin" << "\r";
        // The zero is joined in as a QChar, since text passed as a plain C string would be cut off
        // at it.
        QTest::newRow("NUL in the user name") << QString(QStringLiteral("adm") + QChar(0) + QStringLiteral("in")) << "secret";
        QTest::newRow("CR LF in the user name") << "admin\r\n" << "secret";
    }

    void loginTextWithLineBreakSendsNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, pass);
        user = name;
        password = pass;
        connectConsole();
        // In the password rows the user name alone would be fine, yet nothing goes out. Both texts
        // are thus checked before the first byte is sent.
        QVERIFY_THROWS_EXCEPTION(ConsoleError, console->ConsoleLoginAttempt());
        // Gives bytes that may be on their way time to arrive; compared at once, the server's
        // empty buffer would prove little.
        timing.delay(100);
        QCOMPARE(server->received(), QByteArray());
        QVERIFY(client->IsConnected());
        // Ties the exception to the shared rule: at least one of the two texts has to be one that
        // isSendableLoginText refuses.
        QVERIFY(!isSendableLoginText(name) || !isSendableLoginText(pass));
    }

    // The same user name and password give the same bytes on both channels.
    void loginBytesMatchTheFtpChannel()
    {
        user = QStringLiteral(u"r\u00e9seau");
        password = QStringLiteral(u"\u00fcber\u20ac\u00ff");
        connectConsole();
        QVERIFY(!console->ConsoleLoginAttempt());
        ScriptedFtpServer ftpServer;
        // The replies are queued in the order the client needs them: 331 asks for the password,
        // and 230 accepts the login.
        ftpServer.answer("331 Password required\r\n");
        ftpServer.answer("230 User logged in\r\n");
        FtpClient ftp(timing);
        ftp.setHost(QStringLiteral("127.0.0.1"));
        ftp.setPort(ftpServer.port());
        ftp.setUserID(user);
        ftp.setPassword(password);
        ftp.FtpConnect();
        const QList<QByteArray> commands = ftpServer.commands();
        // Checked before the list is indexed, since reading past its end would abort the program
        // instead of failing the test.
        QVERIFY(commands.size() >= 2);
        QVERIFY(commands[0].startsWith("USER ") && commands[0].endsWith("\r\n"));
        QVERIFY(commands[1].startsWith("PASS ") && commands[1].endsWith("\r\n"));
        // Drops the five characters of "USER " and the closing CR LF, leaving the bare bytes of
        // the name for comparison with the Telnet side.
        const QByteArray ftpUser = commands[0].mid(5).chopped(2);
        const QByteArray ftpPassword = commands[1].mid(5).chopped(2);
        QCOMPARE(server->received(), ftpUser + '\r' + ftpPassword + '\r');
        // Pins the encoding itself. Without this line both channels could agree on the same wrong
        // bytes and the test would still pass.
        QCOMPARE(ftpUser, QByteArray("r\xc3\xa9seau"));
    }

    void loginReadsCredentialsAtEachAttempt()
    {
        connectConsole();
        // The reply hangs on the full pair with the right password, so the first attempt gets
        // silence and only the second can succeed.
        server->addReply("admin\rright\r", "Login Successful\r\n");
        password = QStringLiteral("wrong");
        QVERIFY(!console->ConsoleLoginAttempt());
        password = QStringLiteral("right");
        QVERIFY(console->ConsoleLoginAttempt());
        QCOMPARE(server->received(), QByteArray("admin\rwrong\radmin\rright\r"));
    }

    // Only a line that is the exact text counts, and only in what answers the
    // password: the banner, the echo of what was typed and anything after a new
    // login prompt may say anything.
    void loginSucceedsOnlyOnExactTextAfterThePassword_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("echo");     // the answer to the user name
        QTest::addColumn<QByteArray>("answer");   // the answer to the password; '|': a second write
        QTest::addColumn<bool>("success");
        const QString admin = QStringLiteral("admin");
        // Each greeting in the table ends with this prompt, and the test waits for its "Login: "
        // before it logs in.
        const QByteArray prompt = "\r\nLogin: ";
        const QByteArray refused = "\r\nLogin incorrect\r\n" + prompt;
        const QByteArray accepted = "\r\nLogin Successful\r\n# ";
        QTest::newRow("exact") << admin << prompt << QByteArray() << accepted << true;
        QTest::newRow("letter case") << admin << prompt << QByteArray() << QByteArray("\r\nLOGIN SUCCESSFUL\r\n") << false;
        QTest::newRow("refused") << admin << prompt << QByteArray() << refused << false;
        // After the zero bytes are dropped only bare CRs surround the text, so a CR alone has to
        // count as a line end. The literal is 24 bytes long.
        QTest::newRow("CR NUL before the answer") << admin << prompt << QByteArray()
                                                  << QByteArray("\r\0Login Successful\r\0\r\0# ", 24) << true;
        // Finding the text is not enough: here it only starts a longer line.
        QTest::newRow("inside a longer line") << admin << prompt << QByteArray()
                                              << QByteArray("\r\nLogin Successful for guests only\r\n# ") << false;
        // The log puts CR LF between the two writes, giving the lines "Login Succ" and "essful",
        // neither of which is the text.
        QTest::newRow("split over two writes") << admin << prompt << QByteArray()
                                               << QByteArray("\r\nLogin Succ|essful\r\n# ") << false;
        QTest::newRow("banner holds it, login refused")
            << admin << QByteArray("Factory console. Login Successful\r\n") + prompt << QByteArray() << refused << false;
        // The text is a line of its own here, but it arrives in answer to the user name, before
        // the password is sent.
        QTest::newRow("echo holds it, login refused")
            << admin << prompt << QByteArray("Login Successful\r\nPassword: ") << refused << false;
        QTest::newRow("banner holds it, login accepted")
            << admin << QByteArray("Login Successful\r\n") + prompt << QByteArray() << accepted << true;
        // A console that shows its banner again before each new prompt.
        const QByteArray banner = "ADSL Modem Console\r\nLogin Successful\r\n";
        // Here the exact line does come after the password, with a new login prompt behind it. Its
        // mere presence after the password therefore cannot decide the result.
        QTest::newRow("banner printed again, login refused")
            << admin << banner + prompt << QByteArray() << "\r\nLogin incorrect\r\n" + banner + prompt << false;
        const QByteArray longBanner = "Factory console. Login Successful for any account.\r\n";
        QTest::newRow("banner holding it printed again, login refused")
            << admin << longBanner + prompt << QByteArray() << "\r\nLogin incorrect\r\n" + longBanner + prompt
            << false;
        // The echo of the user name and the password prompt come only after the
        // password went: what the modem then says answers the password.
        QTest::newRow("late echo of a user name that is the text, login refused")
            << QStringLiteral("Login Successful") << prompt << QByteArray()
            << "Login Successful\r\nPassword: " + refused << false;
        // The only line so far is the user name itself coming back, so a matching line proves
        // nothing until it is known to be no echo.
        QTest::newRow("late echo of a user name that is the text, nothing more yet")
            << QStringLiteral("Login Successful") << prompt << QByteArray() << QByteArray("Login Successful\r\n") << false;
        QTest::newRow("late answer to the user name holds it, password not yet answered")
            << admin << prompt << QByteArray() << QByteArray("Login Successful\r\nPassword: ") << false;
        // The counterpart of the refusals above: an echo and a password prompt arriving late must
        // not hide a real success that follows them.
        QTest::newRow("late echo, login accepted")
            << admin << prompt << QByteArray() << "admin\r\nPassword: " + accepted << true;
    }

    void loginSucceedsOnlyOnExactTextAfterThePassword()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, echo);
        QFETCH(QByteArray, answer);
        QFETCH(bool, success);
        user = name;
        // Has to be set before connectConsole(), because the greeting goes out when the session
        // opens.
        server->setGreeting(greeting);
        if (!echo.isEmpty())
            server->addReply(name.toUtf8() + "\r", echo);
        // Each piece of the answer its own write, 40 ms apart, well within the wait.
        QObject::connect(server.get(), &ScriptedTelnetServer::bytesReceived, server.get(), [this, answer, sent = false]() mutable {
            // Fires once, when the password line is complete. The flag is needed because the
            // handler runs again for later reads while the received bytes may still end the same
            // way.
            if (sent || !server->received().endsWith("secret\r"))
                return;
            sent = true;
            const QByteArrayList pieces = answer.split('|');
            for (qsizetype i = 0; i < pieces.size(); ++i)
                QTimer::singleShot(40 * int(i), server.get(), [this, piece = pieces[i]] { server->send(piece); });
        });
        connectConsole();
        // Makes sure the greeting is logged before the login starts; a greeting still under way
        // could otherwise land among the answers to the password.
        QTRY_VERIFY(console->responseLog().contains(QStringLiteral("Login: ")));
        QCOMPARE(console->ConsoleLoginAttempt(), success);
        QCOMPARE(server->received(), name.toUtf8() + "\rsecret\r");
    }

    void loginOnDroppedSessionRaises()
    {
        connectConsole();
        server->closeConnection();
        // The client learns of the close through the event loop. Without this wait the attempt
        // might still see an open session and return false instead of raising.
        QTRY_VERIFY(!client->IsConnected());
        QVERIFY_THROWS_EXCEPTION(ConsoleError, console->ConsoleLoginAttempt());
    }

    // The port is valid, so the missing host name is the only reason to stay offline. The
    // connection count shows that the server was not even contacted.
    void connectAttemptWithoutAddressStaysOffline()
    {
        client->setHostName(QString());
        client->setPort(server->port());
        console->ConsoleConnectAttempt();
        QVERIFY(!client->IsConnected());
        QCOMPARE(server->connectionCount(), 0);
    }

    void readsMacAddressAfterLabel_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("answer");   // a '|' cuts it into two network writes
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("address");
        // The address comes back with the letter case the modem used.
        QTest::newRow("address") << QByteArray() << QByteArray("Serial: 42\r\nEthernet Mac Address: 00:1A:2b:3C:4d:5E\r\n# ")
                                 << true << QStringLiteral("00:1A:2b:3C:4d:5E");
        QTest::newRow("first of two") << QByteArray()
                                      << QByteArray("Ethernet Mac Address: 00:11:22:33:44:55\r\n"
                                                    "Ethernet Mac Address: 66:77:88:99:AA:BB\r\n")
                                      << true << QStringLiteral("00:11:22:33:44:55");
        // Only 8 of the 17 characters of an address are there, and a partial address is not
        // reported.
        QTest::newRow("log ends early") << QByteArray() << QByteArray("Ethernet Mac Address: 00:11:22") << false << QString();
        QTest::newRow("label missing") << QByteArray() << QByteArray("MAC: 00:11:22:33:44:55\r\n") << false << QString();
        QTest::newRow("label in other case") << QByteArray() << QByteArray("ethernet mac address: 00:11:22:33:44:55\r\n")
                                             << false << QString();
        // The address has to follow the label directly. The well-formed one on the next line does
        // not count.
        QTest::newRow("no address after label") << QByteArray()
            << QByteArray("Ethernet Mac Address: unknown\r\n00:11:22:33:44:55\r\n") << false << QString();
        QTest::newRow("dash separated") << QByteArray() << QByteArray("Ethernet Mac Address: 00-11-22-33-44-55\r\n")
                                        << false << QString();
        // Addresses no single device owns.
        QTest::newRow("broadcast") << QByteArray() << QByteArray("Ethernet Mac Address: FF:FF:FF:FF:FF:FF\r\n") << false << QString();
        QTest::newRow("multicast") << QByteArray() << QByteArray("Ethernet Mac Address: 01:00:5e:7f:00:01\r\n") << false << QString();
        // Any odd first byte marks a multicast address, so 03 is refused just like 01.
        QTest::newRow("multicast, digit 3") << QByteArray() << QByteArray("Ethernet Mac Address: 03:00:00:00:00:01\r\n") << false << QString();
        QTest::newRow("all zero") << QByteArray() << QByteArray("Ethernet Mac Address: 00:00:00:00:00:00\r\n") << false << QString();
        // The address itself could belong to a device, but the one derived from it could not: 0e
        // plus 2 wraps to 00, which makes all six bytes zero.
        QTest::newRow("second address all zero") << QByteArray() << QByteArray("Ethernet Mac Address: 0e:00:00:00:00:00\r\n")
                                                 << false << QString();
        // FE is even, and its derived address begins with F0, so neither of the two is refused.
        QTest::newRow("unicast, first byte even") << QByteArray() << QByteArray("Ethernet Mac Address: FE:00:00:00:00:00\r\n")
                                                  << true << QStringLiteral("FE:00:00:00:00:00");
        // Before the question: neither a banner nor an earlier answer answers it.
        const QByteArray banner = "Ethernet Mac Address: 02:BA:DB:AD:00:01\r\n# ";
        QTest::newRow("label in the banner and the answer")
            << banner << QByteArray("Ethernet Mac Address: 00:1A:2B:3C:4D:5E\r\n# ") << true
            << QStringLiteral("00:1A:2B:3C:4D:5E");
        QTest::newRow("label in the banner only") << banner << QByteArray("Board ID: ADSL-4P\r\n# ") << false
                                                  << QString();
        // One answer in two network reads reads whole.
        QTest::newRow("address split") << QByteArray() << QByteArray("Ethernet Mac Address: 00:1A:2B|:3C:4D:5E\r\n# ")
                                       << true << QStringLiteral("00:1A:2B:3C:4D:5E");
        QTest::newRow("label split") << QByteArray() << QByteArray("Ethernet Mac |Address: 00:1A:2B:3C:4D:5E\r\n# ")
                                     << true << QStringLiteral("00:1A:2B:3C:4D:5E");
    }

    void readsMacAddressAfterLabel()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, answer);
        QFETCH(bool, read);
        QFETCH(QString, address);
        server->setGreeting(greeting);
        connectConsole();
        // With a greeting this waits until it is logged, so that it lies before the question.
        // Without one both sides are false and the check passes at once.
        QTRY_COMPARE(console->responseLog().size() > 0, !greeting.isEmpty());
        answerEachQuestion({answer});
        QCOMPARE(console->ReadMacAddress(), read);
        // A modem that told no address is asked again, as after the write.
        static const QRegularExpression told(QStringLiteral("Ethernet Mac Address: [0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}"));
        // The '|' is only the mark for a pause and is not sent, so it is taken out before the
        // whole answer is matched.
        const bool answered = told.match(QString::fromLatin1(answer).remove(QLatin1Char('|'))).hasMatch();
        // What ends the asking is a well-formed address, not an acceptable one. Broadcast is asked
        // for once and then refused, while "unknown" or a cut address leads to all three
        // questions.
        QCOMPARE(server->received(), QByteArray("do getserialize\n").repeated(answered ? 1 : 3));
        QCOMPARE(console->macAddress(), address);
    }

    // The first read is as patient as the read-back: a late answer still counts.
    void firstReadWaitsForALateAnswer()
    {
        connectConsole();
        // These 300 ms are real time and are not scaled by Timing, so a change of that scale can
        // move the answer into another wait. The list has one entry, so the second question gets
        // no answer of its own.
        answerEachQuestion({QByteArray("Ethernet Mac Address: 00:1A:2B:3C:4D:5E\r\n# ")}, 300);
        QVERIFY(console->ReadMacAddress());
        QCOMPARE(console->macAddress(), QStringLiteral("00:1A:2B:3C:4D:5E"));
        QCOMPARE(server->received(), QByteArray("do getserialize\n").repeated(2));
    }

    // After the address was written back: what the modem reports now, beside what
    // was read before. A modem just up again may answer late or not at first: up to
    // three questions, and the first well-formed address since the first one counts.
    void readBackLeavesTheAddressRead_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArrayList>("answers"); // to each question in turn; '|' cuts one in two writes
        QTest::addColumn<int>("lateMs");              // each answer comes this long after its question
        QTest::addColumn<QString>("reported");
        QTest::addColumn<int>("questions");
        const QByteArray mac = "Ethernet Mac Address: 00:1A:2B:3C:4D:5E\r\n# ";
        const QByteArray other = "Ethernet Mac Address: 02:00:00:00:00:01\r\n# ";
        const QByteArray unlabelled = "LAN MAC: 00:1A:2B:3C:4D:5E\r\n# ";
        const QByteArray cutShort = "Ethernet Mac Address: 00:1A:2B";
        QTest::newRow("same") << QByteArray() << QByteArrayList{mac} << 0 << "00:1A:2B:3C:4D:5E" << 1;
        QTest::newRow("other") << QByteArray() << QByteArrayList{other} << 0 << "02:00:00:00:00:01" << 1;
        // Unlike ReadMacAddress, the read-back reports any well-formed address, even one that no
        // device may own, and does not go on asking.
        QTest::newRow("broadcast is still an answer") << QByteArray()
                                                      << QByteArrayList{"Ethernet Mac Address: FF:FF:FF:FF:FF:FF\r\n"}
                                                      << 0 << "FF:FF:FF:FF:FF:FF" << 1;
        QTest::newRow("no label") << QByteArray() << QByteArrayList{unlabelled, unlabelled, unlabelled} << 0 << "" << 3;
        QTest::newRow("cut short") << QByteArray() << QByteArrayList{cutShort, cutShort, cutShort} << 0 << "" << 3;
        // The cut address is passed over, and the search goes on to the whole one that answers the
        // second question.
        QTest::newRow("cut short, then whole") << QByteArray() << QByteArrayList{cutShort + "\r\n# ", other} << 0
                                               << "02:00:00:00:00:01" << 2;
        // Empty entries stand for silence, so the first two questions run through their full
        // waits.
        QTest::newRow("only the third question answered") << QByteArray() << QByteArrayList{"", "", other} << 0
                                                          << "02:00:00:00:00:01" << 3;
        QTest::newRow("address split") << QByteArray() << QByteArrayList{"Ethernet Mac Address: 02:00:00|:00:00:01\r\n"}
                                       << 0 << "02:00:00:00:00:01" << 1;
        // The first answer, after the first wait, found in the second.
        QTest::newRow("late answer") << QByteArray() << QByteArrayList{other} << 300 << "02:00:00:00:00:01" << 2;
        // A label before the first question answers none.
        QTest::newRow("label in the banner only") << QByteArray("Ethernet Mac Address: 02:BA:DB:AD:00:01\r\n")
                                                  << QByteArrayList{} << 0 << "" << 3;
    }

    void readBackLeavesTheAddressRead()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArrayList, answers);
        QFETCH(int, lateMs);
        QFETCH(QString, reported);
        QFETCH(int, questions);
        server->addReply("do getserialize\n", "Ethernet Mac Address: 00:1A:2B:3C:4D:5E\r\n");
        connectConsole();
        QVERIFY(console->ReadMacAddress());
        // Otherwise the reply scripted for the first read would also answer the questions after
        // the reconnect, and the rows would have no effect.
        server->clearReplies();
        server->setGreeting(greeting);
        console->ConsoleConnectAttempt(); // the session after the reboot
        QTRY_VERIFY(client->IsConnected());
        QTRY_COMPARE(console->responseLog().size() > 0, !greeting.isEmpty());
        // Must follow the reconnect, since the helper ties itself to the latest connection.
        answerEachQuestion(answers, lateMs);
        QCOMPARE(console->ReadBackMacAddress(), reported);
        // The question asked in the first session is not in this count: received() without an
        // argument covers the latest connection.
        QCOMPARE(server->received(), QByteArray("do getserialize\n").repeated(questions));
        // The read-back only reports. The address read earlier stays as it was, so the two can be
        // compared, even when they differ or nothing was reported.
        QCOMPARE(console->macAddress(), QStringLiteral("00:1A:2B:3C:4D:5E"));
    }

    void failedReadKeepsNoEarlierAddress()
    {
        server->addReply("do getserialize\n", "Ethernet Mac Address: 00:11:22:33:44:55\r\n");
        connectConsole();
        QVERIFY(console->ReadMacAddress());
        // Removes the earlier answer from the log, so the second read has neither old text nor a
        // new reply to go by.
        console->ClearResponseLog();
        server->clearReplies();
        QVERIFY(!console->ReadMacAddress());
        QCOMPARE(console->macAddress(), QString());
    }

    // The second hex digit of the first byte grows by 2, and everything else keeps its text. The
    // new digit is written in lower case if the address has lower-case letters only, and in upper
    // case otherwise.
    void derivesSecondMac_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("0 to 2") << "00:11:22:33:44:55" << "02:11:22:33:44:55";
        QTest::newRow("7 to 9") << "07:11:22:33:44:55" << "09:11:22:33:44:55";
        QTest::newRow("A to C") << "AA:BB:CC:DD:EE:FF" << "AC:BB:CC:DD:EE:FF";
        QTest::newRow("c to e") << "ac:de:48:00:11:22" << "ae:de:48:00:11:22";
        QTest::newRow("d to f") << "0d:00:00:00:00:00" << "0f:00:00:00:00:00";
        // Beyond the plain +2 the digit wraps within its nibble.
        QTest::newRow("8 to A") << "08:00:27:AB:CD:EF" << "0A:00:27:AB:CD:EF";
        QTest::newRow("8 to a in lower-case address") << "08:00:27:ab:cd:ef" << "0a:00:27:ab:cd:ef";
        // With no letters in the address to follow, the new digit is upper case.
        QTest::newRow("9 to B without letters") << "09:00:27:00:00:01" << "0B:00:27:00:00:01";
        QTest::newRow("9 to B in mixed case") << "09:1a:2B:00:00:01" << "0B:1a:2B:00:00:01";
        QTest::newRow("E to 0") << "0E:00:00:00:00:00" << "00:00:00:00:00:00";
        QTest::newRow("F to 1") << "FF:FF:FF:FF:FF:FF" << "F1:FF:FF:FF:FF:FF";
        // There is no carry into the first digit: de becomes d0, not e0.
        QTest::newRow("e to 0") << "de:ad:be:ef:00:01" << "d0:ad:be:ef:00:01";
        QTest::newRow("f to 1") << "0f:00:00:00:00:00" << "01:00:00:00:00:00";
    }

    // The rule alone: several of these addresses are no device's and are never read.
    void derivesSecondMac()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QCOMPARE(secondMacAddressFor(first), second);
        // Well-formed concerns the shape alone, so even the all-zero result of the "E to 0" row
        // passes here.
        QVERIFY(isWellFormedMacAddress(second));
    }

    // The one rule of which addresses no device may own, as the window, the
    // command line, the engine and the console all apply it.
    void macAddressRuleGivesTheReason_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason"); // empty: one device may own it
        QTest::newRow("a modem's address") << "00:1A:2B:3C:4D:5E" << "";
        QTest::newRow("in lower case") << "ac:de:48:00:11:22" << "";
        // 02 is even and so not multicast; being locally administered is no ground for refusal.
        QTest::newRow("locally administered") << "02:1A:2B:3C:4D:5E" << "";
        // The reason names the address in upper case, whatever case was typed.
        QTest::newRow("broadcast") << "ff:ff:ff:ff:ff:ff"
                                   << "FF:FF:FF:FF:FF:FF is the broadcast address: no device may own it.";
        QTest::newRow("multicast") << "01:00:5E:00:00:FB"
                                   << "01:00:5E:00:00:FB is a multicast address (its first byte is odd): no device may own it.";
        QTest::newRow("all zero") << "00:00:00:00:00:00" << "00:00:00:00:00:00 is all zero: no device may own it.";
        QTest::newRow("second address all zero")
            << "0E:00:00:00:00:00"
            << "0E:00:00:00:00:00 cannot be written: the second address the modem derives from it, "
               "00:00:00:00:00:00, is one no device may own.";
        // 0F is odd, and so is the 01 derived from it. The message speaks of the address itself,
        // not of the derived one.
        QTest::newRow("multicast whose second address is all zero")
            << "0f:00:00:00:00:00"
            << "0F:00:00:00:00:00 is a multicast address (its first byte is odd): no device may own it.";
        // Text that is no address is quoted back as typed, unlike the upper-cased addresses above.
        QTest::newRow("five pairs") << "02:1A:2B:3C:4D"
                                    << "\"02:1A:2B:3C:4D\" is not a MAC address: six pairs of hexadecimal digits "
                                       "joined by colons are expected, such as 00:1A:2B:3C:4D:5E.";
        QTest::newRow("dashes") << "02-1A-2B-3C-4D-5E"
                                << "\"02-1A-2B-3C-4D-5E\" is not a MAC address: six pairs of hexadecimal digits "
                                   "joined by colons are expected, such as 00:1A:2B:3C:4D:5E.";
        // The quoted part stops at 40 characters: the replaced escape, the three of "[2J" and 36
        // of the letters, with "..." after them. This keeps the message short for input of over
        // 100,000 characters.
        QTest::newRow("a pasted page is cut, its escapes shown as U+FFFD")
            << "\x1b[2J" + QString(100 * 1024, QLatin1Char('A'))
            << "\"\uFFFD[2J" + QString(36, QLatin1Char('A')) + "...\" is not a MAC address: six pairs of hexadecimal "
               "digits joined by colons are expected, such as 00:1A:2B:3C:4D:5E.";
    }
    void macAddressRuleGivesTheReason()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        QCOMPARE(macAddressRefusal(address), reason);
        // The yes-or-no form and the reason must agree on every row, so callers may use either
        // one.
        QCOMPARE(isDeviceMacAddress(address), reason.isEmpty());
    }

    void sendsSerializeCommand()
    {
        server->addReply("do getserialize\n", "Ethernet Mac Address: 00:1A:2B:3C:4D:5E\r\n");
        connectConsole();
        QVERIFY(console->ReadMacAddress());
        // Needs the address just read, and has to come before the send, which puts both addresses
        // into one command.
        console->DeriveSecondMac();
        console->SendSerializeCommand();
        const QByteArray constant(BuildSettings::SerializeConstant);
        // The expected line below is built from this same setting, so an empty or shortened value
        // would match itself there. The length check catches that first.
        QCOMPARE(constant.size(), 14);
        // The order on the wire is the address read, the constant, then the derived address, here
        // 00 turned into 02. The send does not wait for delivery, hence the retrying comparison.
        QTRY_COMPARE(server->received(), "do getserialize\ndo serialize 00:1A:2B:3C:4D:5E " + constant
                                             + " 02:1A:2B:3C:4D:5E\n");
    }

    void serializeWithoutAddressSendsNothing()
    {
        server->addReply("do getserialize\n", "Ethernet Mac Address: ??\r\n");
        connectConsole();
        console->resetMacAddress();
        QVERIFY(!console->ReadMacAddress());
        // Deriving without an address raises nothing; it is the send that refuses.
        console->DeriveSecondMac();
        QVERIFY_THROWS_EXCEPTION(ConsoleError, console->SendSerializeCommand());
        timing.delay(100);
        // Asked as patiently as after a write; the serialize command never goes.
        QCOMPARE(server->received(), QByteArray("do getserialize\n").repeated(3));
        // The refusal is the console's own and leaves the session open for further commands.
        QVERIFY(client->IsConnected());
    }

    void resetForgetsAddresses()
    {
        server->addReply("do getserialize\n", "Ethernet Mac Address: 00:1A:2B:3C:4D:5E\r\n");
        connectConsole();
        QVERIFY(console->ReadMacAddress());
        // Derived before the reset on purpose, so the reset has both addresses to forget.
        console->DeriveSecondMac();
        console->resetMacAddress();
        QCOMPARE(console->macAddress(), QString());
        // Nothing derived is left to write.
        const QByteArray before = server->received();
        QVERIFY_THROWS_EXCEPTION(ConsoleError, console->SendSerializeCommand());
        QCOMPARE(server->received(), before);
    }

    void sendsRebootDefault()
    {
        connectConsole();
        console->SendRebootDefault();
        // Commands end in a line feed, whereas the login lines end in a carriage return.
        QTRY_COMPARE(server->received(), QByteArray("reboot default\n"));
    }
};

// Supplies an application object with an event loop, which the sockets and timers need, but
// without a display. The moc include after it is required because a class with Q_OBJECT is defined
// in a .cpp file.
QTEST_GUILESS_MAIN(ModemConsoleTest)
#include "tst_modem_console.moc"
