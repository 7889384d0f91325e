#pragma once
// MAC addresses in the texts the window shows: kept on one line in a dialog,
// and without the invisible characters that do so once copied out of it.

#include <QString>

// U+2060: zero width, and no line break on either side of it.
inline constexpr QChar WordJoiner{0x2060};

// The text with a word joiner after each colon of every MAC address in it, so
// that a dialog's word wrap never splits an address ("02:1A:2B:3C:4D:" / "5E.").
QString withAddressesKeptWhole(const QString &text);
// The text without the word joiners, as it goes to the clipboard or a field.
QString withoutWordJoiners(const QString &text);

#include <QMetaObject>

// While it lives (a dialog of the window is open), text copied with word
// joiners reaches the clipboard and the selection without them.
class JoinerFreeClipboard {
public:
    JoinerFreeClipboard();
    ~JoinerFreeClipboard();
    JoinerFreeClipboard(const JoinerFreeClipboard &) = delete;
    JoinerFreeClipboard &operator=(const JoinerFreeClipboard &) = delete;

private:
    QMetaObject::Connection clipboard_;
    QMetaObject::Connection selection_;
};
