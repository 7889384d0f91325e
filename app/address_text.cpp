/*
 * Puts word joiners into the MAC addresses of a text for display and takes them out again, on
 * request or, while a JoinerFreeClipboard lives, whenever the clipboard or selection changes.
 */
#include "app/address_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>

QString withAddressesKeptWhole(const QString &text)
{
    // Six pairs of hex digits joined by colons; a time such as 15:44:30 has fewer.
    static const QRegularExpression address(
        QStringLiteral("(?<![0-9A-Fa-f:])[0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2}){5}(?![0-9A-Fa-f:])"));
    QString result;
    qsizetype from = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(from, match.capturedStart() - from);
        QString whole = match.captured();
        // Five colons gain a joiner each, so 17 characters become 22; the result no longer matches
        // the pattern, so a second pass adds none.
        whole.replace(QLatin1Char(':'), QString(QLatin1Char(':')) + WordJoiner);
        result += whole;
        from = match.capturedEnd();
    }
    // Without a match from is still 0, and this copies the whole text.
    result += QStringView(text).mid(from);
    return result;
}

QString withoutWordJoiners(const QString &text)
{
    QString result = text;
    result.remove(WordJoiner);
    return result;
}

JoinerFreeClipboard::JoinerFreeClipboard()
{
    QClipboard *const clipboard = QGuiApplication::clipboard();
    const auto clean = [clipboard](QClipboard::Mode mode) {
        const QString text = clipboard->text(mode);
        // Setting it again signals once more, then finds nothing to remove.
        if (text.contains(WordJoiner))
            clipboard->setText(withoutWordJoiners(text), mode);
    };
    clipboard_ = QObject::connect(clipboard, &QClipboard::dataChanged, clipboard,
                                  [clean] { clean(QClipboard::Clipboard); });
    // Without selection support selection_ stays an empty connection, which the destructor's
    // disconnect accepts.
    if (clipboard->supportsSelection())
        selection_ = QObject::connect(clipboard, &QClipboard::selectionChanged, clipboard,
                                      [clean] { clean(QClipboard::Selection); });
}

JoinerFreeClipboard::~JoinerFreeClipboard()
{
    // The connections belong to the application's clipboard, not to this object, and would outlast
    // it.
    QObject::disconnect(clipboard_);
    QObject::disconnect(selection_);
}
