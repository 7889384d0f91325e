#include "upgrade/transfer_progress.h"

#include "ftp/ftp_client.h"
#include "upgrade/progress_model.h"

#include <optional>

namespace {
std::optional<TransferRescale> rescaleFor(Operation mode)
{
    return factsOf(mode).rescale;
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

TransferProgress::TransferProgress(ProgressModel &progress, FtpClient &client, QObject *parent)
    : QObject(parent), progress_(progress), client_(client)
{
    connect(&client, &FtpClient::OnPacketSent, this, [this] { showUpload(client_.bytesSent(), client_.bytesTotal()); });
    connect(&client, &FtpClient::OnPacketRecvd, this,
            [this] { showDownload(client_.bytesReceived(), client_.bytesAnnounced()); });
}

// Counted in 64 bits: the bar and the text stay right for files past 2 GiB.
void TransferProgress::showUpload(qint64 sent, qint64 total)
{
    const Operation mode = operation_;
    if (puttingBack_) {
        // The bar stays where the flow put it.
    } else if (mode == Operation::RestoreConfiguration || mode == Operation::PatchKeepConfiguration) {
        progress_.setMaximum(thousands(total));
        progress_.setPosition(thousands(sent) - 10);
    } else if (const auto rescale = rescaleFor(mode)) {
        if (ProgressModel::below(progress_.position(), progress_.maximum(), rescale->factor)) {
            progress_.setMaximum(thousands(total) + rescale->maximumAddend);
            progress_.setPosition(thousands(sent) + rescale->positionAddend);
        }
    }
    progress_.setText(transferText(QStringLiteral("Uploading"), sent, total));
    emit stepped({TransferStep::Direction::Upload, sent, total},
                 QStringLiteral("Upload Firmware ") + QString::number(sent) + QStringLiteral(" bytes ")
                     + QStringLiteral("of ") + QString::number(total) + QStringLiteral(" bytes"));
}

void TransferProgress::showDownload(qint64 received, qint64 announced)
{
    if (operation_ == Operation::BackupConfiguration)
        progress_.setPosition(static_cast<int>(received / 2000));
    progress_.setText(transferText(QStringLiteral("Downloading"), received, announced));
    emit stepped({TransferStep::Direction::Download, received, announced},
                 QStringLiteral("Download ") + QString::number(received) + QStringLiteral(" bytes "));
}
