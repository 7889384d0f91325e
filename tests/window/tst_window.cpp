// The main window: controls, defaults, coupling of the choices, error display.

#include "app/address_text.h"
#include "app/application.h"
#include "app/tulmare_upgrade.h"
#include "base/user_error.h"
#include "upgrade/journal.h"
#include "test_files.h"
#include "ui_tulmare_upgrade.h"

#include <build_settings.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <deque>
#include <memory>

// Takes the links the application would open in a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Filled by open() in the order the links arrive. A test expects it to stay empty: one entry
    // means that a click on a message opened a link.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, given as the string "open", so it has to stay a
    // slot of a Q_OBJECT class. Renaming it breaks the tests without a compile error.
    void open(const QUrl &url) { opened << url; }
};

// Answers the modal dialogs (and popup menus) that come up, one handler each,
// in order, for as long as it lives; keeps what was left unanswered.
class DialogScript {
public:
    using Handler = std::function<void(QWidget *)>;
    // The parameter hides the member of the same name, which is why the lambda below says
    // this->handlers. The lambda also holds this, so the object must stay where it was made; its
    // QTimer member already forbids copying it. The connection goes with the timer, so nothing is
    // answered after the script's end.
    explicit DialogScript(std::initializer_list<Handler> handlers) : handlers(handlers)
    {
        // Polling works because a modal dialog or a menu runs an event loop of its own, in which
        // this timer keeps firing while the test's call that opened the dialog is still blocked.
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // A popup menu is not a modal widget, so it is asked for first; a modal dialog is
            // taken only when no menu is open.
            QWidget *dialog = QApplication::activePopupWidget();
            if (!dialog)
                dialog = QApplication::activeModalWidget();
            // With no visible dialog the handler stays in the queue for a later tick. Once the
            // queue is empty, further dialogs get no answer at all, so a script needs as many
            // handlers as the dialogs it is to close.
            if (!dialog || !dialog->isVisible() || this->handlers.empty())
                return;
            // Copied out of the queue, because the entry is popped before the handler runs. The
            // dialog is the context object of the single shot, so the call is dropped if the
            // dialog is destroyed first.
            const Handler next = this->handlers.front();
            // Popped before the call, so that a dialog opened from inside the handler meets the
            // next handler and not the same one again. A handler that leaves its dialog open hands
            // that same dialog to the next handler some 10 ms later.
            this->handlers.pop_front();
            // Outside this timer's own slot, so that it answers a dialog the handler opens.
            QTimer::singleShot(0, dialog, [next, dialog] { next(dialog); });
        });
        timer.start();
    }
    // Public so that a test can check it is empty, which means that each expected dialog did come
    // up.
    std::deque<Handler> handlers;

private:
    // Declared after the queue, so it is destroyed first and cannot fire on a queue that is
    // already gone.
    QTimer timer;
};

// The text of a dialog's message, as a user reads it.
QString messageText(QWidget *dialog)
{
    // Anything but a message box gives an empty string, so a comparison with the expected message
    // fails instead of crashing. The word joiners are taken out so that tests can compare with
    // plainly typed text.
    auto *box = qobject_cast<QMessageBox *>(dialog);
    return box ? withoutWordJoiners(box->text()) : QString();
}

// Where each line after the first starts in the message box's label, by
// word wrap (not by a line break of the text), as the label lays it out.
QList<int> wrapPoints(QLabel *label)
{
    // Positions are character offsets into the label's text, with its word joiners counted. They
    // can be compared only with matches found in that same string.
    QList<int> points;
    // A selectable label lays its text out in a document: that layout is the one shown.
    if (auto *document = label->findChild<QTextDocument *>()) {
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const QTextLayout *layout = block.layout();
            for (int i = 1; i < layout->lineCount(); ++i)
                points << block.position() + layout->lineAt(i).textStart();
        }
        return points;
    }
    QString text = label->text();
    // QTextLayout breaks a line at the Unicode line separator, not at '\n'. One character replaces
    // one character, so the offsets still fit the label's text.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, label->font());
    QTextOption option(label->alignment());
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // Each line has to be given its width before the next is created, since the width decides how
    // much text it takes and so where the next one starts.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(label->contentsRect().width() - 2 * label->margin());
        // Leaves out the first line, which starts at 0, and lines that follow a separator, so only
        // breaks made by word wrap are reported.
        if (line.textStart() > 0 && text.at(line.textStart() - 1) != QChar::LineSeparator)
            points << line.textStart();
    }
    layout.endLayout();
    return points;
}

// The same text laid out at the same width without its word joiners: what a
// label would do without them.
QList<int> wrapPointsWithoutJoiners(QLabel *label)
{
    // The points returned are offsets into the text without joiners. Each joiner removed moves
    // what follows by one, so they must be matched against withoutWordJoiners(label->text()), as
    // dialogsNeverSplitAMacAddress does.
    QLabel bare(withoutWordJoiners(label->text()));
    bare.setFont(label->font());
    bare.setWordWrap(true);
    bare.setTextFormat(Qt::PlainText);
    // The fixed width gives the label its size although it is never shown; together with the font
    // and both kinds of margin it makes the lines as long as those of the original.
    bare.setFixedWidth(label->width());
    bare.setContentsMargins(label->contentsMargins());
    bare.setMargin(label->margin());
    return wrapPoints(&bare);
}

// The MAC addresses a wrap point falls inside of ("02:1A:2B:3C:4D:" / "5E").
QStringList addressesSplit(const QString &text, const QList<int> &points)
{
    // Matches an address with or without a word joiner after each colon. Only capital digits and
    // colons count, which is how the addresses in these tests are written.
    static const QRegularExpression address(QStringLiteral("[0-9A-F]{2}(?::\u2060?[0-9A-F]{2}){5}"));
    QStringList split;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // A point counts only strictly inside the match. For an address at offsets 10 to 27, a
        // line starting at 10 or at 27 keeps it whole, while one starting at 25 splits it. An
        // address split twice is listed twice.
        for (int point : points)
            if (point > match.capturedStart() && point < match.capturedEnd())
                split << withoutWordJoiners(match.captured());
    }
    return split;
}

// The journal's runs in these tests began at this time (UTC) ...
const QDateTime RunStarted(QDate(2026, 12, 14), QTime(9, 5, 30), Qt::UTC);
// ... which the window shows in the PC's local time.
QString shownRunTime(const QDateTime &time = RunStarted)
{
    // The expected texts go through the same conversion to local time, so the tests hold in
    // whatever time zone the PC is set to. Seconds are dropped: in UTC the default shows as
    // 2026-12-14 09:05.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// A journal record as the engine writes it: the event, its run, its fields.
QJsonObject record(const char *event, const QString &run, QJsonObject fields = {})
{
    // The fields come in by value, so the caller's object is left alone. An event or run already
    // in them is overwritten by the arguments.
    fields.insert(QStringLiteral("event"), QLatin1String(event));
    fields.insert(QStringLiteral("run"), run);
    // A time given by the caller is kept, which lets the startup rows place a run after
    // RunStarted; without one the record gets RunStarted itself.
    if (!fields.contains(QStringLiteral("time")))
        fields.insert(QStringLiteral("time"), RunStarted.toString(Qt::ISODateWithMs));
    return fields;
}

// A run's start record at a modem.
QJsonObject started(const QString &run, int operation, const QString &host, QJsonObject fields = {})
{
    // The ports are the ones the startup rows expect to read back as "(FTP 21, Telnet 23)", so a
    // change here needs the same change in those texts.
    fields.insert(QStringLiteral("operation"), operation);
    fields.insert(QStringLiteral("host"), host);
    fields.insert(QStringLiteral("ftpPort"), 21);
    fields.insert(QStringLiteral("telnetPort"), 23);
    fields.insert(QStringLiteral("user"), QStringLiteral("adsl"));
    return record("start", run, fields);
}

// WCAG's contrast ratio of two colours: 1 (the same) to 21 (black on white).
double contrast(const QColor &a, const QColor &b)
{
    // Each channel is turned from its stored sRGB value (0 to 1) into linear light, then weighted
    // by how bright the eye sees it. The three weights add up to 1, so white gives 1 and black 0.
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // The brighter colour goes on top, so the order of the arguments does not matter. White and
    // black give (1 + 0.05) / (0 + 0.05) = 21.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The dark palette a user gets from the usual recipe: the main roles set, the
// bevel shades (light, midlight, mid, dark) left as they were.
QPalette darkPalette()
{
    // Starts from the palette in force, so roles not set here keep their values. setColor without
    // a colour group sets the active, inactive and disabled colours alike.
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(42, 42, 42));
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Each test builds a window of its own, so no choice or text carries over between tests. Calls
// that open a dialog block until it is closed; the tests therefore set up a timer, DialogScript or
// answerNextDialog beforehand and compare what it recorded afterwards. A function ending in _data
// supplies the rows for the test of the same name, which QtTest runs once per row.
class WindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir state;
    // Both folders are members, so they last as long as the test object and are deleted with it; a
    // window made in any test still finds them.
    QTemporaryDir settingsHome;

private:
    // One character for each configuration choice, in order: "EE--" means that the first two can
    // be chosen and the last two are disabled.
    static QString enabledPattern(Ui::TUlmare_Upgrade &ui)
    {
        QString s;
        for (QRadioButton *b : {ui.Radio_Cfg_1, ui.Radio_Cfg_2, ui.Radio_Cfg_3, ui.Radio_Cfg_4})
            s += b->isEnabled() ? QLatin1Char('E') : QLatin1Char('-');
        return s;
    }
    // Counts from 1, as the controls' names do. 0 means that nothing is checked; config() does not
    // take that value.
    static int checkedConfig(Ui::TUlmare_Upgrade &ui)
    {
        const QList<QRadioButton *> all = {ui.Radio_Cfg_1, ui.Radio_Cfg_2, ui.Radio_Cfg_3, ui.Radio_Cfg_4};
        for (int i = 0; i < all.size(); ++i)
            if (all[i]->isChecked())
                return i + 1;
        return 0;
    }
    // n runs from 1 to 3; at() asserts on anything else.
    static QRadioButton *firmware(Ui::TUlmare_Upgrade &ui, int n)
    {
        return QList<QRadioButton *>{ui.Radio_FW_1, ui.Radio_FW_2, ui.Radio_FW_3}.at(n - 1);
    }
    // n runs from 1 to 4. A disabled choice is returned too, and calling click() on it changes
    // nothing.
    static QRadioButton *config(Ui::TUlmare_Upgrade &ui, int n)
    {
        return QList<QRadioButton *>{ui.Radio_Cfg_1, ui.Radio_Cfg_2, ui.Radio_Cfg_3, ui.Radio_Cfg_4}.at(n - 1);
    }

    // An engine whose runs touch nothing outside the test.
    static UpgraderOptions quietEngine()
    {
        // Only the ARP flush is replaced, by a function that does nothing; the other options keep
        // their defaults.
        UpgraderOptions options;
        options.arpFlusher = [] {};
        return options;
    }

    // The window shown and active.
    static void showActive(TUlmare_Upgrade &w)
    {
        // The loopback address stands in for the default one, so a run that does get started talks
        // to this machine and not to a device on the network. The window must be active, because
        // the tests ask for the focus widget and send keys to it.
        w.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
    }

    // Answers the next modal dialog from within its own event loop, for as
    // long as the returned watcher lives.
    [[nodiscard]] static std::unique_ptr<QTimer> answerNextDialog(const std::function<void(QWidget *)> &answer)
    {
        // The caller has to keep the returned timer until the dialog has been answered. If it is
        // dropped, the timer dies at once, and the call that opens the dialog never returns.
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(10);
        // The answer is copied into the lambda, since the timer outlives this call. Variables that
        // the answer itself holds by reference must outlive the timer.
        QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get(), answer] {
            if (QWidget *dialog = QApplication::activeModalWidget()) {
                // Stopped first, because the answer may run an event loop of its own, in which a
                // timer still running would answer the same dialog a second time. One watcher thus
                // answers one dialog; popup menus are not seen at all.
                t->stop();
                answer(dialog);
            }
        });
        timer->start();
        return timer;
    }

    // Room for a title bar's bold title beside an icon and three buttons.
    static int titleRoom(QWidget *dialog)
    {
        // Measured in the dialog's own font made bold, plus a fixed 100 pixels. With an empty
        // title the result is exactly 100, which errorBoxTitleFits uses to tell that there was a
        // title.
        QFont bold = dialog->font();
        bold.setBold(true);
        return QFontMetrics(bold).horizontalAdvance(dialog->windowTitle()) + 100;
    }

private slots:
    // QtTest runs this once before the first test, so the variables are set before any window
    // exists to look for a journal or settings.
    void initTestCase()
    {
        // The journal and the settings of this test's own: none of the user's
        // runs or remembered folders shows up here.
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", settingsHome.path().toUtf8());
    }

    // The captions are compared character for character, trailing and doubled blanks and the
    // spelling included. Changing a caption in the form means changing it here as well.
    void opensWithDesignedControlsAndDefaults()
    {
        TUlmare_Upgrade w;
        auto &ui = w.ui();
        QCOMPARE(w.windowTitle(), QStringLiteral("Ulmare Firmware Upgrade Utility  v.1.0.0 "));
        QCOMPARE(ui.Label1->text(), QStringLiteral("Modem IP "));
        QCOMPARE(ui.Label2->text(), QStringLiteral("Username"));
        QCOMPARE(ui.Label3->text(), QStringLiteral("Password "));
        // The colons are labels of their own, holding the full-width colon U+FF1A and not the
        // ASCII one, so a test for ':' would fail.
        for (QLabel *colon : {ui.Label4, ui.Label5, ui.Label6})
            QCOMPARE(colon->text(), QString(QChar(0xFF1A)));
        QCOMPARE(ui.Edit_IP->text(), QStringLiteral("192.168.1.1"));
        QCOMPARE(ui.Edit_User->text(), QStringLiteral("adsl"));
        // Two checks on one field: this one ties it to the build setting, the next pins the value
        // of that setting. A build with another password passes the first and fails the second.
        QCOMPARE(ui.Edit_PW->text(), QString::fromUtf8(BuildSettings::DefaultPassword));
        QCOMPARE(ui.Edit_PW->text(), QStringLiteral("qmzt4096"));
        QCOMPARE(ui.Button_START->text(), QStringLiteral("START"));
        QCOMPARE(ui.GroupBox_FW->title(), QStringLiteral(" Firmware "));
        QCOMPARE(ui.GroupBox_Cfg->title(), QStringLiteral(" Configuration "));
        QCOMPARE(ui.Radio_FW_1->text(), QStringLiteral("No"));
        QCOMPARE(ui.Radio_FW_2->text(), QStringLiteral("Patch"));
        QCOMPARE(ui.Radio_FW_3->text(), QStringLiteral("Full Image"));
        QCOMPARE(ui.Radio_Cfg_1->text(), QStringLiteral("Keep Courrent Configuration"));
        QCOMPARE(ui.Radio_Cfg_2->text(), QStringLiteral("Restore Configuration to Default "));
        QCOMPARE(ui.Radio_Cfg_3->text(), QStringLiteral("Backup Configuration to file"));
        QCOMPARE(ui.Radio_Cfg_4->text(), QStringLiteral("Restore Configuration from file"));
        QCOMPARE(ui.ProgressBar->minimum(), 0);
        QCOMPARE(ui.ProgressBar->maximum(), 100);

        // Patch + keep chosen, the file-based choices disabled.
        QVERIFY(ui.Radio_FW_2->isChecked());
        QVERIFY(ui.Radio_Cfg_1->isChecked());
        QCOMPARE(enabledPattern(ui), QStringLiteral("EE--"));
    }

    void passwordIsMaskedWithStars()
    {
        TUlmare_Upgrade w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.ui().Edit_PW->echoMode(), QLineEdit::Password);
        // displayText() gives what is drawn, so this also checks the mask character, which
        // otherwise depends on the style. There are eight stars because the default password has
        // eight characters.
        QCOMPARE(w.ui().Edit_PW->displayText(), QString(8, QLatin1Char('*')));
    }

    void consoleAreaAndLogNeverVisible()
    {
        TUlmare_Upgrade w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // isVisible() is false for every control of a window that is not shown, so the check means
        // something only after the window is up.
        QVERIFY(!w.ui().RichEdit1->isVisible());
        QVERIFY(!w.ui().TnEmulVT1->isVisible());
    }

    // Tab reaches every control in reading order: the fields, the buttons
    // beside them, the firmware choice before the configuration it decides,
    // the folder; then round again.
    void tabReachesEveryControlInReadingOrder()
    {
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        auto &ui = w.ui();
        ui.Edit_IP->setFocus();
        // Begins with the control after Edit_IP, where the walk starts, and ends with Edit_IP
        // itself, so eight steps close the circle. Each group of choices appears once, by the
        // button that is checked when the window opens: Patch and Keep.
        const QList<QWidget *> expected = {ui.Edit_User, ui.Edit_PW, ui.Button_SetMAC, ui.Button_START,
                                           ui.Radio_FW_2, ui.Radio_Cfg_1, ui.Button_Folder, ui.Edit_IP};
        QList<QWidget *> reached;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // The key goes to whatever has the focus at that moment, so each step starts from
            // where the last one landed.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget();
        }
        QCOMPARE(reached, expected);
    }

    void showGivesStartTheFocus()
    {
        TUlmare_Upgrade w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Waits for the focus instead of reading it once, as it may arrive only after the window
        // has become active.
        QTRY_COMPARE(w.focusWidget(), w.ui().Button_START);
        // The focus is moved away before hiding, so that finding it on START again is the work of
        // the second show and not left over from the first.
        w.ui().Edit_User->setFocus();
        w.hide();
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTRY_COMPARE(w.focusWidget(), w.ui().Button_START);
    }

    // Each firmware choice sets the configuration choices' enabled states and picks one.
    void firmwareChoiceCouplesConfiguration_data()
    {
        // The columns are the firmware choice to start from, the one then chosen, the enabled
        // pattern and the checked configuration expected after it. Choosing No leaves choices 3
        // and 4 with 3 checked; Patch and Full Image leave 1 and 2 with 1 checked.
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<int>("checkedAfter");
        QTest::newRow("patch to no") << 2 << 1 << "--EE" << 3;
        QTest::newRow("no to patch") << 1 << 2 << "EE--" << 1;
        QTest::newRow("no to image") << 1 << 3 << "EE--" << 1;
        QTest::newRow("patch to image") << 2 << 3 << "EE--" << 1;
        QTest::newRow("image to no") << 3 << 1 << "--EE" << 3;
    }
    void firmwareChoiceCouplesConfiguration()
    {
        QFETCH(int, before);
        QFETCH(int, chosen);
        QFETCH(QString, enabled);
        QFETCH(int, checkedAfter);
        TUlmare_Upgrade w;
        auto &ui = w.ui();
        // For rows that start from Patch this click changes nothing, since the window opens with
        // Patch checked.
        firmware(ui, before)->click();
        // Whatever was chosen before is replaced.
        for (int n = 4; n >= 1; --n)
            if (config(ui, n)->isEnabled() && !config(ui, n)->isChecked()) {
                config(ui, n)->click();
                break;
            }
        firmware(ui, chosen)->click();
        QCOMPARE(enabledPattern(ui), enabled);
        QCOMPARE(checkedConfig(ui), checkedAfter);
    }

    void clickingCheckedFirmwareKeepsConfigChoice()
    {
        TUlmare_Upgrade w;
        auto &ui = w.ui();
        // The counterpart of firmwareChoiceCouplesConfiguration: only a change of the firmware
        // choice may reset the configuration. Clicking the checked button again, or setting it
        // checked once more from code, has to leave Restore to Default (2) alone, and likewise
        // Restore from file (4) under No.
        ui.Radio_Cfg_2->click();
        ui.Radio_FW_2->click();
        ui.Radio_FW_2->setChecked(true);
        QCOMPARE(checkedConfig(ui), 2);
        ui.Radio_FW_1->click();
        ui.Radio_Cfg_4->click();
        ui.Radio_FW_1->click();
        QCOMPARE(checkedConfig(ui), 4);
    }

    // The window's six pairs give the six operation codes.
    void choicesGiveOperationCode_data()
    {
        QTest::addColumn<int>("fw");
        QTest::addColumn<int>("cfg");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("code");
        // In each row the tens digit is the number of the firmware choice, and the units digit is
        // the place of the configuration choice within the enabled pair. Backup is choice 3, the
        // first of the two enabled under No, so No with Backup gives 11.
        QTest::newRow("no + backup") << 1 << 3 << Operation::BackupConfiguration << 11;
        QTest::newRow("no + restore file") << 1 << 4 << Operation::RestoreConfiguration << 12;
        QTest::newRow("patch + keep") << 2 << 1 << Operation::PatchKeepConfiguration << 21;
        QTest::newRow("patch + default") << 2 << 2 << Operation::PatchDefaultConfiguration << 22;
        QTest::newRow("image + keep") << 3 << 1 << Operation::ImageKeepConfiguration << 31;
        QTest::newRow("image + default") << 3 << 2 << Operation::ImageDefaultConfiguration << 32;
    }
    void choicesGiveOperationCode()
    {
        QFETCH(int, fw);
        QFETCH(int, cfg);
        QFETCH(Operation, operation);
        QFETCH(int, code);
        TUlmare_Upgrade w;
        // The firmware comes first, because it decides which configuration choices are enabled. In
        // the other order No with Backup would click a disabled button and get its configuration
        // from the coupling alone.
        firmware(w.ui(), fw)->click();
        config(w.ui(), cfg)->click();
        QCOMPARE(operationFor(w.choices()), operation);
        // Pins the numeric values of the enumeration. Journal records carry the operation as a
        // bare number, such as the 21 and 31 in the startup rows, so renumbering would change what
        // existing records mean.
        QCOMPARE(static_cast<int>(operation), code);
    }

    void pairsOutsideTheTableGiveNoOperation_data()
    {
        QTest::addColumn<FirmwareChoice>("firmwareChoice");
        QTest::addColumn<ConfigurationChoice>("configurationChoice");
        // The value of RadioChoices before anything is filled in. It has to map to no operation as
        // well, so that choices nobody has set cannot start a run.
        const RadioChoices unset;
        QTest::newRow("choices as constructed") << unset.firmware << unset.configuration;
        QTest::newRow("no + keep") << FirmwareChoice::None << ConfigurationChoice::Keep;
        QTest::newRow("no + default") << FirmwareChoice::None << ConfigurationChoice::Default;
        QTest::newRow("patch + backup") << FirmwareChoice::Patch << ConfigurationChoice::Backup;
        QTest::newRow("patch + restore file") << FirmwareChoice::Patch << ConfigurationChoice::Restore;
        QTest::newRow("image + backup") << FirmwareChoice::Image << ConfigurationChoice::Backup;
        QTest::newRow("image + restore file") << FirmwareChoice::Image << ConfigurationChoice::Restore;
    }
    void pairsOutsideTheTableGiveNoOperation()
    {
        QFETCH(FirmwareChoice, firmwareChoice);
        QFETCH(ConfigurationChoice, configurationChoice);
        // Called directly with the pair, because the window disables these combinations and cannot
        // produce them. Three firmware choices times four configurations make 12 pairs: six have
        // an operation, and the other six are the rows above.
        QCOMPARE(operationFor(RadioChoices{firmwareChoice, configurationChoice}), Operation::None);
    }

    void windowKeepsItsDesignedPlaceAndSize()
    {
        TUlmare_Upgrade w;
        const QSize designed = w.size();
        // Minimum and maximum both equal the size, which fixes the window; the two resize calls
        // below, to double and to half, confirm that it holds once shown.
        QCOMPARE(w.minimumSize(), designed);
        QCOMPARE(w.maximumSize(), designed);
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        // Read before show(), while it is still the position the program set; a window manager may
        // place the shown window elsewhere.
        QCOMPARE(w.pos(), QPoint(331, 122));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(designed * 2);
        QCOMPARE(w.size(), designed);
        w.resize(designed / 2);
        QCOMPARE(w.size(), designed);
    }

    // Nothing is cut off: every control lies inside the window, every choice
    // inside its group's frame below the caption, every caption fits its control.
    void everyControlFitsWhereItSits()
    {
        if (underWine())
            QSKIP("wine's fonts are not Windows' own: the fit is checked on a real Windows");
        TUlmare_Upgrade w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget *central = w.centralWidget();
        // Only direct children are taken, because geometry() is relative to the parent: the
        // buttons inside the groups would be compared in the wrong coordinates. They are checked
        // against their own group below.
        for (QWidget *child : central->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisible())
                QVERIFY2(central->rect().contains(child->geometry()), qPrintable(child->objectName()));
        }
        for (QGroupBox *group : {w.ui().GroupBox_FW, w.ui().GroupBox_Cfg}) {
            for (QRadioButton *choice : group->findChildren<QRadioButton *>()) {
                QVERIFY2(group->contentsRect().contains(choice->geometry()), qPrintable(choice->objectName()));
                // The size hint is the width the button needs for its indicator and caption in the
                // current font; a narrower control would cut the caption off.
                QVERIFY2(choice->sizeHint().width() <= choice->width(), qPrintable(choice->objectName()));
            }
        }
    }

    void choiceRowsLineUpAcrossGroups_data()
    {
        QTest::addColumn<int>("row");
        // Three rows only, as there are three firmware choices; the fourth configuration has no
        // partner.
        QTest::newRow("first") << 1;
        QTest::newRow("second") << 2;
        QTest::newRow("third") << 3;
    }
    void choiceRowsLineUpAcrossGroups()
    {
        QFETCH(int, row);
        TUlmare_Upgrade w;
        // The buttons sit in different groups, so their own y values have different origins.
        // mapTo() turns both corners into window coordinates, where they can be compared.
        const QPoint fw = firmware(w.ui(), row)->mapTo(&w, QPoint());
        const QPoint cfg = config(w.ui(), row)->mapTo(&w, QPoint());
        QCOMPARE(cfg.y(), fw.y());
    }

    // An empty bar reads as a bar, not as an empty text box: its inside is
    // neither the window's background nor an edit box's white, and a part-way
    // bar shows its filled part apart from the rest.
    void idleBarIsSeenAsABar()
    {
        TUlmare_Upgrade w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QProgressBar *bar = w.ui().ProgressBar;
        // The pixel at (2, 2) is taken for the plain background, so no control may be placed over
        // that corner.
        const QColor background = w.centralWidget()->grab().toImage().pixelColor(2, 2);
        const QColor editBox = w.ui().Edit_IP->grab().toImage().pixelColor(w.ui().Edit_IP->width() / 2,
                                                                          w.ui().Edit_IP->height() / 2);
        w.showProgress(0, 100);
        const QImage idle = bar->grab().toImage();
        const QColor inside = idle.pixelColor(bar->width() / 2, bar->height() / 2);
        QVERIFY2(inside != background, qPrintable(inside.name()));
        QVERIFY2(inside != editBox, qPrintable(inside.name()));
        // At 50 of 100 the edge of the filled part is in the middle of the bar, so the points at a
        // quarter and at three quarters of the width lie on different sides of it.
        w.showProgress(50, 100);
        const QImage half = bar->grab().toImage();
        QVERIFY(half.pixelColor(bar->width() / 4, bar->height() / 2) != half.pixelColor(bar->width() * 3 / 4, bar->height() / 2));
    }

    // Enter and Return on the focused START start a run, as Space does: here a
    // patch run that finds no patch and says where it looked.
    void keysOnFocusedStartStartARun_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }
    void keysOnFocusedStartStartARun()
    {
        QFETCH(int, key);
        // An empty folder as the current one makes sure that no patch is found, so the run ends
        // with the message and never reaches a modem.
        QTemporaryDir empty;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(empty.path());
        // Puts the old folder back even when a check below returns early. It is declared after the
        // temporary folder and so runs before that is deleted, which some systems refuse for a
        // current folder.
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        QTRY_COMPARE(w.focusWidget(), w.ui().Button_START);
        QString shown;
        const auto watcher = answerNextDialog([&](QWidget *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            // If something other than a message box comes up, its object name is recorded, so the
            // failed comparison tells what was shown instead.
            shown = box ? box->text() : dialog->objectName();
            dialog->close();
        });
        // Returns only after the message has been closed, because the dialog opens inside the
        // handling of the key. The text can therefore be compared straight away.
        QTest::keyClick(w.ui().Button_START, Qt::Key(key));
        QCOMPARE(shown, QStringLiteral("The Patch file doesn't exist!!\nLooked for TEPatch.bin in ")
                            + QDir::toNativeSeparators(QDir::currentPath()));
    }

    // The folder the firmware files are looked for in is on the window, and is
    // changed from it: with its button, Alt+F, or from the message that says a
    // file is missing; the next run looks there and says so.
    void firmwareFolderIsChosenFromTheWindow_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("firmware");
        QTest::newRow("button") << "button" << 2;
        QTest::newRow("Alt+F") << "Alt+F" << 3;
        QTest::newRow("patch missing") << "missing" << 2;
        QTest::newRow("image missing") << "missing" << 3;
    }
    void firmwareFolderIsChosenFromTheWindow()
    {
        QFETCH(QString, way);
        QFETCH(int, firmware);
        QTemporaryDir startedIn, chosen;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(startedIn.path()));
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        firmware == 2 ? w.ui().Radio_FW_2->click() : w.ui().Radio_FW_3->click();
        QLabel *line = w.ui().Label_FolderPath;
        QVERIFY(line->isVisible());
        // The tooltip holds the whole path, while the label itself may show only as much as fits.
        // Exact comparisons use the tooltip for that reason.
        QCOMPARE(line->toolTip(), QDir::toNativeSeparators(startedIn.path()));
        QCOMPARE(w.workingDirectory(), startedIn.path());

        // Both texts are compared exactly as the program shows them, spelling included; the folder
        // is appended to them below.
        const QString missing = firmware == 2 ? QStringLiteral("The Patch file doesn't exist!!\nLooked for TEPatch.bin in ")
                                              : QStringLiteral("The Image file doesn't exit!\nLooked for TEImage.bin in ");
        QStringList seen;
        // Shared by the ways that open the chooser. A QVERIFY that fails in here leaves only this
        // lambda, not the test, which then fails on the entries missing from the list.
        auto chooseFolder = [&](QWidget *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            QVERIFY(files);
            seen << files->windowTitle();
            files->setDirectory(chosen.path());
            // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call
            // is virtual, so the file dialog's own version still runs.
            static_cast<QDialog *>(files)->accept();
        };
        auto closeMessage = [&](QWidget *dialog) {
            seen << messageText(dialog);
            QTest::keyClick(dialog, Qt::Key_Return);
        };
        if (way == QLatin1String("missing")) {
            // Three handlers for two runs: the first run's message, whose button leads to the
            // folder chooser, then the chooser, and finally the message of the second run. After
            // the first START the list must hold exactly three entries, which shows that choosing
            // a folder does not start a run by itself.
            DialogScript script{[&](QWidget *dialog) {
                                    auto *box = qobject_cast<QMessageBox *>(dialog);
                                    QVERIFY(box);
                                    seen << messageText(box);
                                    QStringList buttons;
                                    for (QAbstractButton *button : box->buttons())
                                        buttons << button->text();
                                    // The order of the buttons in a message box differs between
                                    // platforms, so the captions are sorted before they are
                                    // compared.
                                    buttons.sort();
                                    seen << buttons.join(QLatin1Char('|'));
                                    for (QAbstractButton *button : box->buttons())
                                        if (button->text() == QLatin1String("Choose &Folder..."))
                                            button->click();
                                },
                                chooseFolder, closeMessage};
            w.ui().Button_START->click();
            QCOMPARE(seen, (QStringList{missing + QDir::toNativeSeparators(startedIn.path()),
                                        QStringLiteral("Choose &Folder...|OK"),
                                        QStringLiteral("Folder of TEPatch.bin and TEImage.bin")}));
            // The second run uses up the last handler. Its message is checked at the end, where it
            // must name the chosen folder.
            w.ui().Button_START->click();
            QVERIFY(script.handlers.empty());
        } else {
            // The chooser is opened from the window here, so no message comes before it; the
            // second handler waits for the message of the run started below.
            DialogScript script{chooseFolder, closeMessage};
            if (way == QLatin1String("button"))
                QTest::mouseClick(w.ui().Button_Folder, Qt::LeftButton);
            else
                QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
            // Waits because the chooser may open and close after the click or key has returned.
            QTRY_COMPARE(seen, QStringList{QStringLiteral("Folder of TEPatch.bin and TEImage.bin")});
            w.ui().Button_START->click();
            QVERIFY(script.handlers.empty());
        }
        QCOMPARE(line->toolTip(), QDir::toNativeSeparators(chosen.path()));
        // How much of the path fits depends on the font (not wine's to tell).
        if (!underWine())
            QVERIFY2(line->text().endsWith(QFileInfo(chosen.path()).fileName()), qPrintable(line->text()));
        QCOMPARE(w.workingDirectory(), chosen.path());
        // The run after the choice looked in the folder chosen.
        QCOMPARE(seen.last(), missing + QDir::toNativeSeparators(chosen.path()));
    }

    // The folder chooser lists the files as well, and once a folder is chosen
    // the status line says which of the firmware files it holds.
    void chosenFolderSaysWhatItHolds_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("said"); // %1: the folder
        // The names are found whatever their letter case, but the status line gives them in their
        // usual spelling, not as they are on the disk.
        QTest::newRow("both, in other letter cases") << QStringList{"tepatch.bin", "TEIMAGE.BIN"}
                                                     << "Firmware folder %1 holds TEPatch.bin and TEImage.bin.";
        QTest::newRow("the patch") << QStringList{"TEPatch.bin"} << "Firmware folder %1 holds TEPatch.bin, no TEImage.bin.";
        QTest::newRow("the image") << QStringList{"TEImage.bin"} << "Firmware folder %1 holds TEImage.bin, no TEPatch.bin.";
        // The file in this folder is neither of the two names looked for, so a folder that is not
        // empty still counts as holding neither.
        QTest::newRow("neither") << QStringList{"TEcfg.bin"} << "Firmware folder %1 holds neither TEPatch.bin nor TEImage.bin.";
    }
    void chosenFolderSaysWhatItHolds()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, said);
        QTemporaryDir chosen;
        for (const QString &name : std::as_const(files))
            QVERIFY(writeFile(QDir(chosen.path()).filePath(name), "firmware"));
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        bool listsFiles = false;
        DialogScript script{[&](QWidget *dialog) {
            auto *chooser = qobject_cast<QFileDialog *>(dialog);
            QVERIFY(chooser);
            // Read while the chooser is open. With ShowDirsOnly set, a user would not see whether
            // the firmware files are in the folder.
            listsFiles = !chooser->testOption(QFileDialog::ShowDirsOnly);
            chooser->setDirectory(chosen.path());
            static_cast<QDialog *>(chooser)->accept();
        }};
        QTest::mouseClick(w.ui().Button_Folder, Qt::LeftButton);
        QTRY_VERIFY(script.handlers.empty());
        QVERIFY(listsFiles);
        QCOMPARE(w.ui().StatusBar->currentMessage(), said.arg(QDir::toNativeSeparators(chosen.path())));
    }

    // The dialogs of the window open over it, not in the middle of the screen.
    void dialogsAreCentredOnTheWindow_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("closing message") << "closing";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("error display") << "error";
        QTest::newRow("folder chooser") << "folder";
        QTest::newRow("backup file") << "backup";
        QTest::newRow("restore file") << "restore";
    }
    void dialogsAreCentredOnTheWindow()
    {
        QFETCH(QString, dialog);
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        // Far from the screen's middle, where a dialog without the window would go.
        const QRect screen = w.screen()->availableGeometry();
        // Centred on the window and centred on the screen must be clearly different places. The
        // check two lines below asks for more than 100 pixels between the two centres, far above
        // the 4 pixels allowed at the end.
        w.move(screen.topLeft() + QPoint(10, 10));
        QTRY_COMPARE(w.frameGeometry().topLeft(), screen.topLeft() + QPoint(10, 10));
        QVERIFY((screen.center() - w.frameGeometry().center()).manhattanLength() > 100);
        QRect placed;
        const auto watcher = answerNextDialog([&](QWidget *shown) {
            // The frame is taken, not just the inside, since the expected position is worked out
            // from the window's frame as well.
            placed = shown->frameGeometry();
            if (auto *files = qobject_cast<QFileDialog *>(shown))
                files->reject();
            else
                QTest::keyClick(shown, Qt::Key_Escape);
        });
        if (dialog == QLatin1String("closing"))
            w.messageDialog(DialogType::Information, QStringLiteral("Upgrade Firmware Successfully"));
        else if (dialog == QLatin1String("missing"))
            w.missingFileDialog(QStringLiteral("The Patch file doesn't exist!!"));
        else if (dialog == QLatin1String("error"))
            w.showError(QStringLiteral("Not Connected"));
        else if (dialog == QLatin1String("folder"))
            QTest::mouseClick(w.ui().Button_Folder, Qt::LeftButton);
        else {
            // Configurations 3 and 4 are enabled only under No, so that is chosen first; START
            // then asks for the file before anything runs.
            w.ui().Radio_FW_1->click();
            (dialog == QLatin1String("backup") ? w.ui().Radio_Cfg_3 : w.ui().Radio_Cfg_4)->click();
            w.ui().Button_START->click();
        }
        // Still empty if no dialog came up, in which case the comparison below would mean nothing.
        QVERIFY(!placed.isEmpty());
        // Centred on the window, as far as the screen lets it be.
        QRect expected(QPoint(), placed.size());
        expected.moveCenter(w.frameGeometry().center());
        // Keeps the expected place on the screen. With a screen from 0 to 1919 and a dialog 500
        // wide, a left edge of -50 becomes 0 and the largest one allowed is 1919 - 500 + 1 = 1420.
        // The 1 is needed because right() is the last pixel, not the one after it.
        expected.moveLeft(qBound(screen.left(), expected.left(), screen.right() - expected.width() + 1));
        expected.moveTop(qBound(screen.top(), expected.top(), screen.bottom() - expected.height() + 1));
        QVERIFY2((placed.topLeft() - expected.topLeft()).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("dialog at %1,%2, expected at %3,%4")
                                .arg(placed.x()).arg(placed.y()).arg(expected.x()).arg(expected.y())));
    }

    // The bar's text can be read on the bar, empty or full, whether the
    // palette is light or dark: checked on the pixels the text changes.
    void barTextIsReadableInEitherPalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("position");
        QTest::newRow("light, empty bar") << false << 0;
        QTest::newRow("light, full bar") << false << 100;
        QTest::newRow("dark, empty bar") << true << 0;
        QTest::newRow("dark, full bar") << true << 100;
    }
    void barTextIsReadableInEitherPalette()
    {
        QFETCH(bool, dark);
        QFETCH(int, position);
        // As a desktop's colour scheme gives it: the application's, from the start.
        const QPalette before = QApplication::palette();
        if (dark)
            QApplication::setPalette(darkPalette());
        // The palette belongs to the whole application, so it has to be put back even after a
        // failed check, or the later tests would run in the dark one.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        TUlmare_Upgrade w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QProgressBar *bar = w.ui().ProgressBar;
        w.showProgress(position, 100);
        // The same bar at the same position without text. Any pixel that differs in the second
        // picture was changed by the text, so the text's colour need not be known.
        const QImage plain = bar->grab().toImage();
        w.showBarText(QStringLiteral("Uploading: 88 %"));
        const QImage text = bar->grab().toImage();
        // The text's own pixels: those it changed, each against what was there.
        double best = 1;
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x)
                if (text.pixel(x, y) != plain.pixel(x, y))
                    best = std::max(best, contrast(text.pixelColor(x, y), plain.pixelColor(x, y)));
        // Over the filled part, at least what the palette's own pair for it gives.
        const QPalette palette = QApplication::palette();
        // 4.5 is WCAG's minimum for normal text. Over the filled part the palette may not reach
        // it: white on the dark palette's highlight (42, 130, 218) gives about 3.96, so there 3.96
        // is enough. The 0.01 allowed below covers rounding of the colours.
        const double needed = position == 0 ? 4.5 : std::min(4.5, contrast(palette.color(QPalette::Highlight),
                                                                             palette.color(QPalette::HighlightedText)));
        QVERIFY2(best >= needed - 0.01, qPrintable(QStringLiteral("%1 < %2").arg(best).arg(needed)));
    }

    // Tab enters each group of choices at its checked button and leaves it
    // with the next Tab; Shift+Tab goes the same way back.
    // The choices are clicked with the mouse, which also moves the focus.
    void tabEntersGroupsAtTheirChoice_data()
    {
        QTest::addColumn<QStringList>("clicks");
        // Each entry is a click: "f" for firmware or "c" for configuration, then the number of the
        // button. The order matters: in the last row, choosing Full Image after Restore to Default
        // sets the configuration back to Keep.
        QTest::newRow("as opened") << QStringList{};
        QTest::newRow("patch, default") << QStringList{"c2"};
        QTest::newRow("image, default") << QStringList{"f3", "c2"};
        QTest::newRow("no, restore from file") << QStringList{"f1", "c4"};
        QTest::newRow("no, backup") << QStringList{"f1"};
        QTest::newRow("default, then image") << QStringList{"c2", "f3"};
    }
    void tabEntersGroupsAtTheirChoice()
    {
        QFETCH(QStringList, clicks);
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        auto &ui = w.ui();
        for (const QString &click : clicks) {
            QRadioButton *b = click.startsWith(QLatin1Char('f')) ? firmware(ui, click.mid(1).toInt())
                                                                 : config(ui, click.mid(1).toInt());
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            // The click is aimed at the round indicator, because a radio button may be wider than
            // its indicator and caption, and a click beside them does not choose it.
            const QRect indicator = b->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, b);
            QTest::mouseClick(b, Qt::LeftButton, {}, indicator.center());
            QVERIFY(b->isChecked());
        }
        // The checked buttons are read from the window instead of from the row, so the coupling's
        // own changes are included. The loop relies on one firmware button being checked; without
        // one it would run past the third.
        int fw = 1, cfg = checkedConfig(ui);
        while (!firmware(ui, fw)->isChecked())
            ++fw;
        ui.Button_START->setFocus();
        const QList<QWidget *> forward = {firmware(ui, fw), config(ui, cfg), ui.Button_Folder, ui.Edit_IP};
        for (QWidget *expected : forward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        // Starts with the folder button, since the way forward ended on Edit_IP; the four steps
        // lead back to START, where it began.
        const QList<QWidget *> back = {ui.Button_Folder, config(ui, cfg), firmware(ui, fw), ui.Button_START};
        for (QWidget *expected : back) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
    }

    void fileDialogsSayWhatTheyDo_data()
    {
        QTest::addColumn<int>("cfg");
        QTest::addColumn<QString>("title");
        QTest::newRow("backup") << 3 << "Backup configuration to file";
        QTest::newRow("restore") << 4 << "Restore configuration from file";
    }
    void fileDialogsSayWhatTheyDo()
    {
        QFETCH(int, cfg);
        QFETCH(QString, title);
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        w.ui().Radio_FW_1->click();
        config(w.ui(), cfg)->click();
        QString shown;
        int width = 0, room = 0;
        // The sizes are read while the dialog is open and compared after it has been cancelled.
        // Rejecting the file dialog means that no file is chosen and no modem is contacted.
        const auto watcher = answerNextDialog([&](QWidget *dialog) {
            shown = dialog->windowTitle();
            width = dialog->width();
            room = titleRoom(dialog);
            if (auto *files = qobject_cast<QFileDialog *>(dialog))
                files->reject();
        });
        w.ui().Button_START->click();
        QCOMPARE(shown, title);
        QVERIFY2(width >= room, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(room)));
        // A run given up at the file dialog must leave START usable again.
        QVERIFY(w.ui().Button_START->isEnabled());
    }

    // The application's error box is wide enough for its title even when its
    // message is short.
    void errorBoxTitleFits()
    {
        int width = 0, room = 0;
        const auto watcher = answerNextDialog([&](QWidget *dialog) {
            width = dialog->width();
            room = titleRoom(dialog);
            qobject_cast<QMessageBox *>(dialog)->accept();
        });
        showApplicationError(nullptr, QStringLiteral("Not Connected"));
        // titleRoom() adds 100 to the width of the title, so a larger value proves both that the
        // box came up and that its title is not empty.
        QVERIFY(room > 100);
        QVERIFY2(width >= room, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(room)));
    }

    void errorDisplayAppendsFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // A full stop is added only where the message needs one. A text that ends with a full
        // stop, an exclamation mark or a line end stays as it is, a slash does not count as an
        // ending, and an empty message stays empty.
        QTest::newRow("plain") << "Connection Failed" << "Connection Failed.";
        QTest::newRow("ends with full stop") << "Done." << "Done.";
        QTest::newRow("ends with line end") << "530 Login incorrect.\r\n" << "530 Login incorrect.\r\n";
        QTest::newRow("ends with bang") << "Oops!" << "Oops!";
        QTest::newRow("ends with slash") << "a/" << "a/.";
        QTest::newRow("empty") << "" << "";
    }
    void errorDisplayAppendsFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorDisplayText(message), shown);
    }

    // A server's refusal that holds a link shows the link's text as it came,
    // never a live link: clicks anywhere on the message open nothing.
    void peerTextInMessagesIsPlainText_data()
    {
        QTest::addColumn<bool>("closingMessage");
        QTest::newRow("closing message") << true;
        QTest::newRow("error display") << false;
    }
    void peerTextInMessagesIsPlainText()
    {
        QFETCH(bool, closingMessage);
        const QString refusal = QStringLiteral("<a href=\"http://example.invalid/help\">530 Login refused: "
                                               "click here to restore your access</a>");
        UrlCatcher catcher;
        // Takes over http links for the whole process. The guard below is declared after the
        // catcher and so removes the handler before the catcher is destroyed.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
        TUlmare_Upgrade w;
        w.show();
        QString shown;
        int clicks = 0;
        // Queued before the dialog opens and run by the dialog's own event loop, since the call
        // below blocks until the box is closed.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            // This alone does not show that the text is plain: a label returns the string it was
            // given in either format. The clicks are what tell a live link from its text.
            shown = label->text();
            // Wherever the text lies in the label, one of these clicks lands on it.
            const QRect area = label->contentsRect();
            // A grid of points 4 pixels apart down and 12 across: closer than a line is high and
            // far narrower than the link's text, so a live link could not slip between them.
            for (int y = area.top() + 2; y < area.bottom(); y += 4) {
                for (int x = area.left() + 2; x < area.right(); x += 12) {
                    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(x, y));
                    ++clicks;
                }
            }
            box->accept();
        });
        if (closingMessage)
            w.messageDialog(DialogType::Error, refusal);
        else
            w.showError(refusal);
        // Shows that the box was found and clicked; without it an empty list of opened links would
        // prove nothing.
        QVERIFY(clicks > 0);
        QCOMPARE(shown, refusal);
        QCOMPARE(catcher.opened, QList<QUrl>());
    }

    void handlerErrorShownInTitledBoxAndProgramGoesOn()
    {
        QString title, text;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        bool after = false;
        // The error has to end inside guardHandler: if it came out again, the lines below would
        // not be reached. The full stop in the expected text was added for display, as it is not
        // in the message thrown.
        guardHandler(nullptr, [] { throw UserError(QStringLiteral("Not Connected")); });
        after = true;
        QVERIFY(after);
        QCOMPARE(title, ApplicationTitle);
        QCOMPARE(text, QStringLiteral("Not Connected."));
    }

    // Set-MAC has a button of its own beside START, clear of every designed
    // control, its caption whole; Alt+M and the status line's menu reach it too.
    void setMacButtonKeepsClearOfTheDesignedControls()
    {
        if (underWine())
            QSKIP("wine's fonts are not Windows' own: the fit is checked on a real Windows");
        TUlmare_Upgrade w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QPushButton *button = w.ui().Button_SetMAC;
        QVERIFY(button->isVisible());
        // The button is as wide as its caption needs in the current font, so nothing of the
        // caption is cut off.
        QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(QString::number(button->sizeHint().width())));
        for (QWidget *control : w.centralWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (control != button && control->isVisible())
                QVERIFY2(!control->geometry().intersects(button->geometry()), qPrintable(control->objectName()));
        }
    }

    void setMacIsReachedFromTheWindow_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("button") << "button";
        QTest::newRow("Alt+M") << "Alt+M";
        QTest::newRow("status line menu") << "menu";
    }
    void setMacIsReachedFromTheWindow()
    {
        QFETCH(QString, way);
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        QStringList seen;
        DialogScript script{
            [&](QWidget *dialog) {
                if (auto *menu = qobject_cast<QMenu *>(dialog)) {
                    for (QAction *action : menu->actions()) {
                        seen << action->text();
                        // The menu entry is recognised by the caption of the button, so the two
                        // must keep the same text, mnemonic included.
                        if (action->text() == w.ui().Button_SetMAC->text()) {
                            menu->setActiveAction(action);
                            QTest::keyClick(menu, Qt::Key_Return);
                        }
                    }
                    return;
                }
                seen << dialog->windowTitle();
                dialog->close();
            },
            [&](QWidget *dialog) {
                seen << dialog->windowTitle();
                dialog->close();
            },
        };
        if (way == QLatin1String("button")) {
            QTest::mouseClick(w.ui().Button_SetMAC, Qt::LeftButton);
        } else if (way == QLatin1String("Alt+M")) {
            QTest::keyClick(&w, Qt::Key_M, Qt::AltModifier);
        } else {
            // Stands for a right click on the status line; the event needs the position both
            // within the bar and on the screen.
            QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 5), w.ui().StatusBar->mapToGlobal(QPoint(10, 5)));
            QApplication::sendEvent(w.ui().StatusBar, &menu);
        }
        QTRY_VERIFY(seen.contains(QStringLiteral("Set MAC Address")));
        if (way == QLatin1String("menu"))
            QCOMPARE(seen.mid(0, 2), (QStringList{QStringLiteral("Copy"), w.ui().Button_SetMAC->text()}));
        // Cancelled: nothing ran.
        QCOMPARE(w.upgrader().lastRun().operation, Operation::None);
        QVERIFY(w.ui().Button_SetMAC->isEnabled());
    }

    // An address no device may own is refused with the reason, and asked for
    // again with what was typed; cancelling then runs nothing.
    void setMacRefusesAddressesNoDeviceOwns_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        // An address that can be read is named in capitals with colons, however it was typed. FF
        // is odd too, but the broadcast address gets its own reason and not the multicast one.
        QTest::newRow("broadcast") << "ff:ff:ff:ff:ff:ff"
                                   << "FF:FF:FF:FF:FF:FF is the broadcast address: no device may own it.";
        QTest::newRow("multicast") << "01:00:5e:00:00:fb"
                                   << "01:00:5E:00:00:FB is a multicast address (its first byte is odd): no device may own it.";
        QTest::newRow("all zero") << "00-00-00-00-00-00" << "00:00:00:00:00:00 is all zero: no device may own it.";
        // The typed address passes the checks on itself: it is not all zero, and its first byte,
        // 0E, is even. It is refused only for the second address derived from it.
        QTest::newRow("second address all zero")
            << "0E:00:00:00:00:00"
            << "0E:00:00:00:00:00 cannot be written: the second address the modem derives from it, "
               "00:00:00:00:00:00, is one no device may own.";
        // Text that is not an address is quoted just as it was typed, since there is nothing to
        // bring into the usual form.
        QTest::newRow("five pairs") << "02:1A:2B:3C:4D"
                                    << "\"02:1A:2B:3C:4D\" is not a MAC address: six pairs of hexadecimal digits "
                                       "joined by colons are expected, such as 00:1A:2B:3C:4D:5E.";
        QTest::newRow("empty") << "" << "\"\" is not a MAC address: six pairs of hexadecimal digits "
                                        "joined by colons are expected, such as 00:1A:2B:3C:4D:5E.";
    }
    void setMacRefusesAddressesNoDeviceOwns()
    {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        QString shown, askedAgainWith;
        DialogScript script{
            [&](QWidget *dialog) {
                auto *input = qobject_cast<QInputDialog *>(dialog);
                QVERIFY(input);
                input->setTextValue(typed);
                input->accept();
            },
            [&](QWidget *dialog) {
                shown = messageText(dialog);
                QTest::keyClick(dialog, Qt::Key_Return);
            },
            [&](QWidget *dialog) {
                auto *input = qobject_cast<QInputDialog *>(dialog);
                QVERIFY(input);
                // Must be the text as typed, not the form in capitals shown in the refusal, so
                // that the user can correct it.
                askedAgainWith = input->textValue();
                input->reject();
            },
        };
        w.ui().Button_SetMAC->click();
        QCOMPARE(shown, refusal);
        QCOMPARE(askedAgainWith, typed);
        QVERIFY(script.handlers.empty());
        QCOMPARE(w.upgrader().lastRun().operation, Operation::None);
    }

    // However a dialog's text falls on its lines, a MAC address in it is never
    // split across two: checked by the message box label's own layout, at
    // every position of the address along a line.
    void dialogsNeverSplitAMacAddress_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("closing message") << "closing";
        QTest::newRow("error display") << "error";
        QTest::newRow("identity question") << "identity";
        QTest::newRow("set-MAC confirmation") << "confirm";
    }
    void dialogsNeverSplitAMacAddress()
    {
        QFETCH(QString, dialog);
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        // Letters before a colon: where a line may break without the joiners.
        const QString mac = QStringLiteral("02:1A:2B:3C:4D:5E");
        const QString readNow = QStringLiteral("0A:1B:2C:3D:4E:5F");
        QStringList split, splitWithoutJoiners;
        int boxes = 0;
        // Each round makes the filler one letter longer and so moves the address one place along
        // its line; 48 rounds let the line end fall at many different points of it.
        for (int shift = 0; shift < 48; ++shift) {
            const QString filler(shift, QLatin1Char('x'));
            // A new watcher for each round, because one watcher answers a single dialog.
            const auto watcher = answerNextDialog([&](QWidget *shown) {
                auto *label = shown->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
                QVERIFY(label);
                ++boxes;
                // Text and wrap points must belong together: this line uses the label's text with
                // its joiners, the next one the bare text with the points of the bare layout.
                split << addressesSplit(label->text(), wrapPoints(label));
                splitWithoutJoiners << addressesSplit(withoutWordJoiners(label->text()), wrapPointsWithoutJoiners(label));
                QTest::keyClick(shown, Qt::Key_Escape);
            });
            const QString sentence = QStringLiteral("Upgrade Firmware Fail! %1 Its original MAC address, read before "
                                                    "the upgrade, is %2. Next: have it set back to %2.")
                                         .arg(filler, mac);
            if (dialog == QLatin1String("closing")) {
                w.messageDialog(DialogType::Error, sentence);
            } else if (dialog == QLatin1String("error")) {
                w.showError(sentence);
            } else {
                // The window words these two dialogs itself, so the filler goes in through the
                // modem's address instead of through the sentence.
                w.ui().Edit_IP->setText(QStringLiteral("modem-") + filler + QStringLiteral(".lab"));
                if (dialog == QLatin1String("identity")) {
                    OpenItem waiting;
                    waiting.mac = mac;
                    waiting.address = true;
                    waiting.since = QDateTime::currentDateTime();
                    IdentityConflict conflict{readNow, {waiting}};
                    w.identityConflict(conflict);
                } else {
                    // Escape answers the confirmation, which has to count as a no.
                    QVERIFY(!w.confirmSetMacAddress(readNow, mac, true));
                }
            }
        }
        // One box for each round; a dialog that did not come up would otherwise pass as one
        // without a split address.
        QCOMPARE(boxes, 48);
        QCOMPARE(split, QStringList());
        // The check can see a split: without the joiners some of these lines break inside an address.
        QVERIFY(!splitWithoutJoiners.isEmpty());
    }

    // Copied out of a dialog, an address is plain text again, fit to paste.
    void copyFromADialogGivesThePlainAddress()
    {
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        // Emptied first, so that text left by an earlier copy cannot pass for the result.
        QGuiApplication::clipboard()->clear();
        QString copied;
        const auto watcher = answerNextDialog([&](QWidget *shown) {
            auto *label = shown->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            // Selecting and copying work only on a label whose text can be selected, which depends
            // on the platform's style; the flag is added to those the label already has.
            label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextSelectableByKeyboard);
            label->setFocus();
            label->setSelection(0, int(label->text().size()));
            QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
            copied = QGuiApplication::clipboard()->text();
            QTest::keyClick(shown, Qt::Key_Escape);
        });
        w.messageDialog(DialogType::Error, QStringLiteral("Its original MAC address is 02:1A:2B:3C:4D:5E."));
        QCOMPARE(copied, QStringLiteral("Its original MAC address is 02:1A:2B:3C:4D:5E."));
    }

    // A status text wider than the window (a recovery notice with the modems
    // owed) is shown whole on lines of its own: the window grows by them and
    // shrinks back for a short text. Past five lines the last is cut short,
    // and the whole text stays in the tooltip (and the line's "Copy", below).
    void longStatusIsShownOnLinesOfItsOwn_data()
    {
        QTest::addColumn<int>("modems");
        QTest::addColumn<int>("minLines");
        QTest::addColumn<int>("maxLines");
        QTest::newRow("one line") << 0 << 1 << 1;
        QTest::newRow("one modem owed") << 1 << 2 << 5;
        QTest::newRow("eight modems owed") << 8 << 5 << 5;
    }
    void longStatusIsShownOnLinesOfItsOwn()
    {
        QFETCH(int, modems);
        QFETCH(int, minLines);
        QFETCH(int, maxLines);
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        // (Without a secret store the window starts with a notice of its own.)
        w.setStatus(QString());
        // Taken after the status has been cleared, so it is the size with a single line, to which
        // the growth is compared.
        const QSize designed = w.size();
        QStringList owed;
        for (int i = 0; i < modems; ++i)
            owed << QStringLiteral("02:1A:2B:3C:4D:%1 at 127.0.0.1 (FTP port 2121, Telnet port 2323) since 2026-12-18 09:1%2: "
                                   "its address and its configuration").arg(10 + i).arg(i % 10);
        const QString status = modems == 0 ? QStringLiteral("Upgrade Firmware Successfully")
                                           : QStringLiteral("%1 modems must be put back (\"Put Back...\" in this line's menu): %2")
                                                 .arg(modems).arg(owed.join(QStringLiteral("; ")));
        w.setStatus(status);
        // The status bar keeps the whole text, even for eight modems, where the window shows only
        // part of it.
        QCOMPARE(w.ui().StatusBar->currentMessage(), status);
        QCOMPARE(w.ui().StatusBar->toolTip(), status);
        // Waits until the layout has caught up with the new height; the bar must end on the
        // window's last row of pixels.
        QTRY_COMPARE(w.ui().StatusBar->geometry().bottom(), w.height() - 1);
        QCOMPARE(w.width(), designed.width());

        // The lines of text the status line shows: bands of rows with ink, one per line.
        const QImage line = w.ui().StatusBar->grab().toImage();
        // A corner pixel gives the background. Ink is a pixel whose grey value differs from it by
        // more than 96, so faint edges and shades are not counted.
        const QColor paper = line.pixelColor(1, 1);
        int bands = 0;
        bool inBand = false;
        for (int y = 0; y < line.height(); ++y) {
            bool ink = false;
            for (int x = 0; x < line.width() && !ink; ++x)
                ink = qAbs(qGray(line.pixel(x, y)) - qGray(paper.rgb())) > 96;
            // Adds one where a row with ink follows a row without. Rows of blank, ink, ink, blank,
            // ink give 2, which is why the lines of text need a blank row between them.
            bands += ink && !inBand;
            inBand = ink;
        }
        QVERIFY2(bands >= minLines && bands <= maxLines, qPrintable(QStringLiteral("%1 lines").arg(bands)));
        const int spacing = w.ui().StatusBar->fontMetrics().lineSpacing();
        // The window grows by one line spacing for each line after the first: with a spacing of 16
        // pixels, five lines add 64.
        QCOMPARE(w.height() - designed.height(), (bands - 1) * spacing);

        w.setStatus(QStringLiteral("Restore Complete."));
        QCOMPARE(w.size(), designed);
    }

    // The status line's menu copies the whole status text, however much of it the window shows.
    void statusLineCopiesItsWholeText()
    {
        TUlmare_Upgrade w(quietEngine());
        showActive(w);
        const QString status = QStringLiteral("Restore MAC Address Fail! Original MAC address: 02:1A:2B:3C:4D:5E. "
                                              "Configuration saved in /a/folder/with/a/long/name/TECfg.bin.");
        w.setStatus(status);
        QCOMPARE(w.ui().StatusBar->toolTip(), status);
        QGuiApplication::clipboard()->clear();
        DialogScript script{[](QWidget *dialog) {
            auto *menu = qobject_cast<QMenu *>(dialog);
            QVERIFY(menu);
            // "Copy" is the first entry of the menu. value(0) gives a null action for an empty
            // menu, so the test then fails on the clipboard and does not crash.
            menu->setActiveAction(menu->actions().value(0));
            QTest::keyClick(menu, Qt::Key_Return);
        }};
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(10, 5), w.ui().StatusBar->mapToGlobal(QPoint(10, 5)));
        QApplication::sendEvent(w.ui().StatusBar, &menu);
        QCOMPARE(QGuiApplication::clipboard()->text(), status);
    }

    // At start the status line names a run that left a modem to be seen to:
    // an unfinished full image above all, with the address to put back, the
    // modem and the time; nothing for runs that ended well or were closed.
    void startupNamesWhatTheJournalLeftUndone_data()
    {
        QTest::addColumn<QJsonArray>("records");
        QTest::addColumn<QString>("status");
        const QString original = QStringLiteral("02:1A:2B:3C:4D:5E");
        const QJsonObject image = started(QStringLiteral("img"), 31, QStringLiteral("127.0.0.138"),
                                          {{QStringLiteral("originalMac"), original}});
        // A state record without an end record is what a run leaves that was cut off; the row
        // below uses just that.
        const QJsonObject factory = record("state", QStringLiteral("img"),
                                           {{QStringLiteral("state"), QStringLiteral("image-factory-address")}});
        const QString imageNotice = QStringLiteral("1 modem must be put back (\"Put Back...\" in this line's menu): "
                                                   "02:1A:2B:3C:4D:5E at 127.0.0.138 (FTP 21, Telnet 23) since %1: its address")
                                        .arg(shownRunTime());
        const QDateTime later = RunStarted.addSecs(3600);
        // An hour after the image run, so that the patch is the newer of the two when both are in
        // the journal.
        const QJsonObject patch = started(QStringLiteral("patch"), 21, QStringLiteral("127.0.0.2"),
                                          {{QStringLiteral("time"), later.toString(Qt::ISODateWithMs)}});
        const QJsonObject patchCut = record("end", QStringLiteral("patch"),
                                            {{QStringLiteral("time"), later.toString(Qt::ISODateWithMs)},
                                             {QStringLiteral("verdict"), QStringLiteral("failed-after-write")},
                                             {QStringLiteral("state"), QStringLiteral("upload-interrupted")}});

        QTest::newRow("empty journal") << QJsonArray{} << QString();
        QTest::newRow("image cut off") << QJsonArray{image, factory} << imageNotice;
        QTest::newRow("image failed after the write")
            << QJsonArray{image, factory,
                          record("end", QStringLiteral("img"),
                                 {{QStringLiteral("verdict"), QStringLiteral("failed-after-write")},
                                  {QStringLiteral("state"), QStringLiteral("image-factory-address")}})}
            << imageNotice;
        QTest::newRow("image that ended well")
            << QJsonArray{image, factory,
                          record("end", QStringLiteral("img"),
                                 {{QStringLiteral("verdict"), QStringLiteral("success")},
                                  {QStringLiteral("state"), QStringLiteral("image-address-confirmed")},
                                  {QStringLiteral("readBackMac"), original}})}
            << QString();
        // The closing record belongs to another run, "set-mac", and names the run it settles in
        // "closes"; the image run itself has no end record here.
        QTest::newRow("image a later run put right")
            << QJsonArray{image, factory,
                          record("closed", QStringLiteral("set-mac"),
                                 {{QStringLiteral("closes"), QStringLiteral("img")},
                                  {QStringLiteral("as"), QStringLiteral("recovered")}})}
            << QString();
        // A patch has no original address to put back, so its notice names the modem and the time
        // only.
        QTest::newRow("patch broken off")
            << QJsonArray{patch, patchCut}
            << QStringLiteral("The modem at 127.0.0.2 (FTP 21, Telnet 23) needs attention: its patch of %1 did not "
                              "finish as asked.").arg(shownRunTime(later));
        // The image wins although the patch is newer: the notice goes by how grave the matter is,
        // not by the latest record.
        QTest::newRow("image before a newer broken patch") << QJsonArray{image, factory, patch, patchCut} << imageNotice;
        // Forgetting goes by the modem's address; the record's own run, "f", has nothing to do
        // with the image run.
        QTest::newRow("image whose modem was forgotten")
            << QJsonArray{image, factory,
                          record("forgotten", QStringLiteral("f"), {{QStringLiteral("mac"), original}})}
            << QString();
        // One minute after the broken patch, a run at the same host and ports ends well, which
        // settles the earlier failure without a closing record.
        const QString afterPatch = later.addSecs(60).toString(Qt::ISODateWithMs);
        QTest::newRow("broken patch before a newer run")
            << QJsonArray{patch, patchCut,
                          started(QStringLiteral("later"), 21, QStringLiteral("127.0.0.2"), {{QStringLiteral("time"), afterPatch}}),
                          record("end", QStringLiteral("later"),
                                 {{QStringLiteral("time"), afterPatch}, {QStringLiteral("verdict"), QStringLiteral("success")},
                                  {QStringLiteral("state"), QStringLiteral("patch-in")}})}
            << QString();
    }
    void startupNamesWhatTheJournalLeftUndone()
    {
        QFETCH(QJsonArray, records);
        QFETCH(QString, status);
        QTemporaryDir folder;
        // The journal is written before the window is made, because the window reads it when it
        // starts.
        const Journal journal(folder.filePath(QStringLiteral("journal.jsonl")));
        for (const QJsonValue &r : std::as_const(records))
            QVERIFY(journal.append(r.toObject()));
        UpgraderOptions engine;
        engine.journalPath = journal.path();
        TUlmare_Upgrade w(engine);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Without a secret store its notice follows (tst_window_settings checks the two together).
        QString shown = w.ui().StatusBar->currentMessage();
        // Tied to the end of the text and with an optional blank in front, so that the notice is
        // removed both when it stands alone and when it follows another. A row that expects
        // nothing then compares with an empty string.
        shown.remove(QRegularExpression(QStringLiteral(" ?The password cannot be remembered on this machine: "
                                                       "no secret store is available$")));
        QCOMPARE(shown, status);
        QCOMPARE(w.ui().StatusBar->toolTip(), w.ui().StatusBar->currentMessage());
    }
};

// Makes the QApplication and runs all the private slots. The generated file is included below
// because the classes with Q_OBJECT are declared in this source file and not in a header.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
