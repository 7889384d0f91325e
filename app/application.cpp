#include "app/application.h"

#include "base/user_error.h"

#include <QMessageBox>

void showApplicationError(QWidget *parent, const QString &message)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, errorDisplayText(message),
                    QMessageBox::Ok, parent);
    // The text may come from the modem or a file: shown as it is, never as markup or links.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void guardHandler(QWidget *parent, const std::function<void()> &body)
{
    try {
        body();
    } catch (const RunAborted &) {
    } catch (const UserError &error) {
        showApplicationError(parent, error.text());
    } catch (const std::exception &error) {
        showApplicationError(parent, QString::fromLocal8Bit(error.what()));
    }
}
