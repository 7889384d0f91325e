#pragma once
// The window's handlers for the FTP client's notifications: transfer progress on
// the bar and the status line, connection and socket failures for the user.

#include "upgrade/operation.h"

#include <QObject>
#include <QString>

class FtpClient;
class ProgressModel;
class RunView;

class TransferProgress : public QObject {
    Q_OBJECT
public:
    TransferProgress(RunView &view, ProgressModel &progress, FtpClient &client, QObject *parent = nullptr);

    // The run frame tells each change of the operation: the packet handlers scale by it.
    void setOperation(Operation operation) { operation_ = operation; }

    void NMFTP1PacketSent();
    void NMFTP1PacketRecvd();
    void NMFTP1Connect();
    void NMFTP1ConnectionFailed();
    void NMFTP1Error(quint16 errnum, const QString &errmsg);
    void NMFTP1HostResolved();
    void NMFTP1AuthenticationFailed(bool &handled);

    // The packet handlers' rules, given the client's counters (announced: the
    // size the server gave for a download, 0 when it gave none).
    void showUpload(qint64 sent, qint64 total);
    void showDownload(qint64 received, qint64 announced = 0);

private:
    RunView &view_;
    ProgressModel &progress_;
    FtpClient &client_;
    Operation operation_ = Operation::None;
};
