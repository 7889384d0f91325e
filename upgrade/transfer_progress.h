#pragma once
// How a transfer moves the bar: the share of the bar each operation gives the
// file, and where the file itself stands. The run shows each step to its front end.

#include "upgrade/operation.h"
#include "upgrade/run_view.h"

#include <QObject>
#include <QString>

class FtpClient;
class ProgressModel;

class TransferProgress : public QObject {
    Q_OBJECT
public:
    TransferProgress(ProgressModel &progress, FtpClient &client, QObject *parent = nullptr);

    // The run frame tells each change of the operation: the packet handlers scale
    // by it. Under 31, while the saved configuration goes back, the bar stays.
    void setOperation(Operation operation, bool puttingBackConfiguration = false)
    {
        operation_ = operation;
        puttingBack_ = puttingBackConfiguration;
    }

    // The packet handlers' rules, given the client's counters (announced: the
    // size the server gave for a download, 0 when it gave none).
    void showUpload(qint64 sent, qint64 total);
    void showDownload(qint64 received, qint64 announced = 0);

signals:
    // One block of a transfer: its numbers and the status line's text.
    void stepped(const TransferStep &step, const QString &statusText);

private:
    ProgressModel &progress_;
    FtpClient &client_;
    Operation operation_ = Operation::None;
    bool puttingBack_ = false;
};
