#pragma once
// Errors that end a run; their text is exactly what the user is shown.

#include <QString>
#include <stdexcept>

class UserError : public std::runtime_error {
public:
    explicit UserError(const QString &text)
        : std::runtime_error(text.toStdString()), text_(text) {}
    const QString &text() const { return text_; }

private:
    QString text_;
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
