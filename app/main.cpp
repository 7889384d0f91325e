#include "app/application.h"
#include "app/tulmare_upgrade.h"

#include <QApplication>

TUlmare_Upgrade *Ulmare_Upgrade = nullptr;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    try {
        TUlmare_Upgrade window;
        Ulmare_Upgrade = &window;
        window.show();
        const int code = application.exec();
        Ulmare_Upgrade = nullptr;
        return code;
    } catch (const std::exception &error) {
        showApplicationError(nullptr, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showApplicationError(nullptr, QString());
    }
    return 0;
}
