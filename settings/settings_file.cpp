#include "settings/settings_file.h"

#include "base/user_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

// Header-only use: the UTF-8 text goes through untouched, and the Debian
// library, built with another converter, is not linked.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace {

const QByteArray Utf8Signature("\xEF\xBB\xBF");

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isQuoted(const QString &s)
{
    return s.size() >= 2 && s.front() == QLatin1Char('"') && s.back() == QLatin1Char('"');
}

// The comment lines after the last entry of a file, which the INI parser drops
// because they precede nothing.
QByteArray trailingComment(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    qsizetype first = lines.size();
    bool entryBefore = false;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        if (!line.startsWith(';') && !line.startsWith('#')) {
            entryBefore = true;
            break;
        }
        first = i;
    }
    // Without an entry before it, the block is the file's leading comment, which is kept.
    QByteArray block;
    for (qsizetype i = first; entryBefore && i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (!line.isEmpty())
            block += line + SI_NEWLINE_A;
    }
    return block;
}

} // namespace

struct SettingsFile::Data {
    CSimpleIniA ini{true, false, false};
    bool signature = false;
    QByteArray trailingComment;
};

SettingsFile::SettingsFile(QString path)
    : path_(std::move(path)), data_(std::make_unique<Data>())
{
    data_->ini.SetSpaces(false);
    // Quotes are taken off our own values only (decodeValue), so that the
    // other keys of the file are written back as they were.
    data_->ini.SetQuotes(false);
    data_->ini.SetMultiLine(false);

    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray text = file.readAll();
    data_->signature = text.startsWith(Utf8Signature);
    // The parser stops at a zero byte and takes a lone CR for a line end; the
    // trailing comment is found on the same terms, or it could carry entries.
    const qsizetype zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    data_->trailingComment = trailingComment(text);
    data_->ini.LoadData(text.constData(), size_t(text.size()));
}

SettingsFile::~SettingsFile() = default;

std::optional<QString> SettingsFile::value(const QString &section, const QString &key) const
{
    const char *stored = data_->ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData(), nullptr);
    if (!stored)
        return std::nullopt;
    // A value that begins with U+FEFF keeps it: only the file's own signature is one.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decodeValue(utf8(stored));
}

QString SettingsFile::value(const QString &section, const QString &key, const QString &fallback) const
{
    return value(section, key).value_or(fallback);
}

void SettingsFile::setValue(const QString &section, const QString &key, const QString &value)
{
    data_->ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(),
                        encodeValue(value).toUtf8().constData());
}

void SettingsFile::remove(const QString &section, const QString &key)
{
    data_->ini.Delete(section.toUtf8().constData(), key.toUtf8().constData());
}

void SettingsFile::save()
{
    std::string out;
    const bool rendered = data_->ini.Save(out, data_->signature) >= 0;
    QByteArray text = QByteArray::fromStdString(out);
    const QByteArray &tail = data_->trailingComment;
    if (!tail.isEmpty() && !text.endsWith(tail)) {
        if (!text.isEmpty() && !text.endsWith('\n'))
            text += SI_NEWLINE_A;
        text += SI_NEWLINE_A + tail;
    }

    QSaveFile file(path_);
    // A directory that takes no new files may still hold a writable settings file.
    file.setDirectWriteFallback(true);
    const bool written = rendered && QDir().mkpath(QFileInfo(path_).absolutePath())
                         && file.open(QIODevice::WriteOnly) && file.write(text) == text.size()
                         && file.commit();
    if (!written)
        throw UserError(QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(path_)));
}

QString SettingsFile::encodeValue(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!v.isEmpty() && (isBlank(v.front()) || isBlank(v.back()) || isQuoted(v)))
        return QLatin1Char('"') + v + QLatin1Char('"');
    return v;
}

QString SettingsFile::decodeValue(const QString &stored)
{
    return isQuoted(stored) ? stored.mid(1, stored.size() - 2) : stored;
}
