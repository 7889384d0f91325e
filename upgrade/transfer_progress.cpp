#include "upgrade/transfer_progress.h"

#include "ftp/ftp_client.h"
#include "upgrade/progress_model.h"
#include "upgrade/run_view.h"

#include <optional>

namespace {
// How the bar follows an upload whose end is not the end of the run: it stops
// following once it has reached its share of the bar.
struct Rescale {
    double factor;
    int maximumAddend;
    int positionAddend;
};

std::optional<Rescale> rescaleFor(Operation mode)
{
    switch (mode) {
    case Operation::PatchDefaultConfiguration: return Rescale{0.95, 350, 100};
    case Operation::ImageKeepConfiguration: return Rescale{0.85, 500, 150};
    case Operation::ImageDefaultConfiguration: return Rescale{0.9, 400, 100};
    case Operation::None:
    case Operation::BackupConfiguration:
    case Operation::RestoreConfiguration:
    case Operation::PatchKeepConfiguration:
    case Operation::ImagePutBackConfiguration:
    case Operation::SetMacAddress: return std::nullopt;
    }
    return std::nullopt;
}

int thousands(qint64 bytes)
{
    return static_cast<int>(bytes / 1000);
}

// How far the file itself is, whatever share of the bar the flow gives it.
QString transferText(const QString &what, qint64 done, qint64 total)
{
    if (total <= 0)
        return QString();
    return QStringLiteral("%1: %2 %").arg(what).arg(qBound(qint64(0), done * 100 / total, qint64(100)));
}
} // namespace

TransferProgress::TransferProgress(RunView &view, ProgressModel &progress, FtpClient &client, QObject *parent)
    : QObject(parent), view_(view), progress_(progress), client_(client)
{
    connect(&client, &FtpClient::OnPacketSent, this, &TransferProgress::NMFTP1PacketSent);
    connect(&client, &FtpClient::OnPacketRecvd, this, &TransferProgress::NMFTP1PacketRecvd);
    connect(&client, &FtpClient::OnConnect, this, &TransferProgress::NMFTP1Connect);
    connect(&client, &FtpClient::OnConnectionFailed, this, &TransferProgress::NMFTP1ConnectionFailed);
    connect(&client, &FtpClient::OnError, this, &TransferProgress::NMFTP1Error);
    connect(&client, &FtpClient::OnHostResolved, this, &TransferProgress::NMFTP1HostResolved);
    connect(&client, &FtpClient::OnAuthenticationFailed, this, &TransferProgress::NMFTP1AuthenticationFailed);
}

// The 64-bit counters agree with the 32-bit ones below 2 GiB and keep the bar and
// the text right for larger files.
void TransferProgress::NMFTP1PacketSent()
{
    showUpload(client_.bytesSent(), client_.bytesTotal());
}

void TransferProgress::showUpload(qint64 sent, qint64 total)
{
    const Operation mode = operation_;
    if (mode == Operation::RestoreConfiguration || mode == Operation::PatchKeepConfiguration) {
        progress_.setMaximum(thousands(total));
        progress_.setPosition(thousands(sent) - 10);
    } else if (const auto rescale = rescaleFor(mode)) {
        if (ProgressModel::below(progress_.position(), progress_.maximum(), rescale->factor)) {
            progress_.setMaximum(thousands(total) + rescale->maximumAddend);
            progress_.setPosition(thousands(sent) + rescale->positionAddend);
        }
    }
    progress_.setText(transferText(QStringLiteral("Uploading"), sent, total));
    view_.showTransfer({TransferStep::Direction::Upload, sent, total},
                       QStringLiteral("Upload Firmware ") + QString::number(sent) + QStringLiteral(" bytes ")
                           + QStringLiteral("of ") + QString::number(total) + QStringLiteral(" bytes"));
}

void TransferProgress::NMFTP1PacketRecvd()
{
    showDownload(client_.bytesReceived(), client_.bytesAnnounced());
}

void TransferProgress::showDownload(qint64 received, qint64 announced)
{
    if (operation_ == Operation::BackupConfiguration)
        progress_.setPosition(static_cast<int>(received / 2000));
    progress_.setText(transferText(QStringLiteral("Downloading"), received, announced));
    view_.showTransfer({TransferStep::Direction::Download, received, announced},
                       QStringLiteral("Download ") + QString::number(received) + QStringLiteral(" bytes "));
}

void TransferProgress::NMFTP1Connect()
{
    view_.setStatus(QStringLiteral("Connected."));
}

void TransferProgress::NMFTP1ConnectionFailed()
{
    view_.setStartEnabled(true);
    progress_.setPosition(0);
    view_.setStatus(QStringLiteral("Connection Fail!!"));
}

void TransferProgress::NMFTP1Error(quint16 errnum, const QString &errmsg)
{
    // Behind a dialog the bar shows no text, as at every closing message.
    progress_.setText(QString());
    if (view_.messageDialog(DialogType::Error, QStringLiteral("Error ") + QString::number(errnum) + QStringLiteral(": ") + errmsg)) {
        view_.setStartEnabled(true);
        progress_.setPosition(0);
    }
}

void TransferProgress::NMFTP1HostResolved()
{
    progress_.setText(QString());
    if (view_.messageDialog(DialogType::Error, QStringLiteral("Invaild Host."))) {
        progress_.setPosition(0);
        view_.setStartEnabled(true);
    }
}

void TransferProgress::NMFTP1AuthenticationFailed(bool &handled)
{
    Q_UNUSED(handled);
    view_.setStatus(QStringLiteral("Incorrect Username or Password."));
    view_.setStartEnabled(true);
    progress_.setPosition(0);
}
