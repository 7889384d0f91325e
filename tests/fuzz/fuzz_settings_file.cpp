// The settings file reader against any file a person or a crash may leave:
// the values read must survive a rewrite, and a value we set must read back.

#include "settings/settings_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

const QString Section = QStringLiteral("Data");
const QStringList Keys{QStringLiteral("HostName"), QStringLiteral("UserName"), QStringLiteral("PassWord"),
                       QStringLiteral("Other")};

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = folder().filePath(QStringLiteral("Ulmare.ini"));
    writeFile(path, input);

    QList<std::optional<QString>> before;
    {
        SettingsFile file(path);
        for (const QString &key : Keys)
            before << file.value(Section, key);
        // The window writes its two fields back; the value is made of the input's text.
        const QString typed = QString::fromUtf8(input.left(40)).remove(QChar(0));
        file.setValue(Section, QStringLiteral("HostName"), typed);
        file.save();

        SettingsFile reread(path);
        QString expected = typed;
        expected.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (reread.value(Section, QStringLiteral("HostName")) != expected)
            abort();
        // Keys the program did not touch read as they did before.
        for (qsizetype i = 1; i < Keys.size(); ++i) {
            if (reread.value(Section, Keys[i]) != before[i])
                abort();
        }
    }
    return 0;
}
