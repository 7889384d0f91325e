#include "app/application.h"

#include "app/address_text.h"
#include "base/user_error.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QStyle>

void showApplicationError(QWidget *parent, const QString &message)
{
    showErrorBox(parent, errorDisplayText(message));
}

void showErrorBox(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle, withAddressesKeptWhole(text), QMessageBox::Ok, parent);
    // The text may come from the modem or a file: shown as it is, never as markup or links.
    box.setTextFormat(Qt::PlainText);
    keepTitleVisible(box);
    const JoinerFreeClipboard clipboard;
    box.exec();
}

void keepTitleVisible(QMessageBox &box)
{
    // A message box leaves only 50 pixels beside its title, less than a title
    // bar's icon and buttons take, and title bars often use a bold font.
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int button = box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 4 * button;
    // In the buttons' row, which is never empty, so the box grows no taller.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                      grid->rowCount() - 1, 0, 1, grid->columnCount());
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
