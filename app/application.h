#pragma once
// Application-wide pieces of the window's front end: its error display.

#include "base/application_title.h"

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

// Modal error box titled with the application title, its text as given.
void showErrorBox(QWidget *parent, const QString &text);
// The same box for an error that ends a handler or the program: the full-stop rule applied.
void showApplicationError(QWidget *parent, const QString &message);

// Widens a message box so that a window manager's title bar has room for its
// whole title beside the icon and the buttons.
void keepTitleVisible(QMessageBox &box);

// Runs an event handler's body; an exception that reaches its top is shown by
// the application's error display instead of crossing a Qt frame.
void guardHandler(QWidget *parent, const std::function<void()> &body);
