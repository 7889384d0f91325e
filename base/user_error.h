#pragma once
// Errors that end a run or refuse to start one; their text is exactly what the user is shown.

#include <QString>
#include <stdexcept>

class UserError : public std::runtime_error {
public:
    // Why: a refusal before the start, or an error of the run itself (what the
    // run left the modem with is in its result, not here).
    enum class Kind {
        Run,         // an error that ends a run
        Usage,       // refused before the start: the command line, an address, a hosts file, the password input
        MissingFile, // refused before the start: a local file or folder the operation needs
    };

    explicit UserError(const QString &text, Kind kind = Kind::Run)
        : std::runtime_error(text.toStdString()), text_(text), kind_(kind) {}
    const QString &text() const { return text_; }
    Kind kind() const { return kind_; }

private:
    QString text_;
    Kind kind_;
};

// Thrown by every wait once the run has been asked to stop (the window closed
// mid-run); it ends the run silently.
class RunAborted : public std::exception {
public:
    const char *what() const noexcept override { return "run aborted"; }
};

// The application's error display shows a message with a full stop appended
// when it is not empty and its last character sorts after ".".
inline QString errorDisplayText(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}
