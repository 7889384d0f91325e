#pragma once
// One INI settings file, read whole when opened and written back whole by
// save(). Sections, keys and comments that the program does not use are kept.
//
// Value format, for a person editing the file by hand: the text after "=" up to
// the end of the line, UTF-8, blanks around it ignored. A value wrapped in
// double quotes has that one outer pair removed and everything between kept
// as is, so  HostName=" a b "  gives " a b ". There are no escapes: quotes
// inside a value, commas, semicolons and "#" are ordinary characters. The
// program writes a value bare unless it begins or ends with a blank or is
// itself wrapped in quotes; then it adds the outer pair.

#include <QString>

#include <memory>
#include <optional>

class SettingsFile {
public:
    // A file that is missing or cannot be read opens empty: every key absent.
    explicit SettingsFile(QString path);
    ~SettingsFile();
    SettingsFile(const SettingsFile &) = delete;
    SettingsFile &operator=(const SettingsFile &) = delete;

    const QString &path() const { return path_; }

    // Section and key names match without regard to letter case.
    std::optional<QString> value(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback) const;
    void setValue(const QString &section, const QString &key, const QString &value);
    void remove(const QString &section, const QString &key);

    // Creates the directory and the file as needed; replaces the file only once
    // the new text is complete. Throws UserError "Unable to write to <file>".
    void save();

    // The quoting described above; a line break, which one line cannot hold,
    // is written as a blank.
    static QString encodeValue(const QString &value);
    static QString decodeValue(const QString &stored);

private:
    struct Data;
    QString path_;
    std::unique_ptr<Data> data_;
};
