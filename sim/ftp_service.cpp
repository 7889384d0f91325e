/*
 * Runs the modem's FTP sessions, one object for each control connection, driven by signals. Bytes
 * from the control socket gather in input_, readCommands() cuts them into lines and handle()
 * answers them; PORT only notes an address, which the next STOR or RETR uses to connect back to
 * the client. While transfer_ is not None, commands wait in input_. A transfer ends in
 * endTransfer(), which sets the state back to None, keeps or drops the file and queues
 * readCommands() for what has waited. closing_ goes up once, when the session ends, and the code
 * that sets it also emits finished().
 */
#include "sim/ftp_service.h"

#include "sim/modem_simulator.h"
#include "sim/upload_end.h"

#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <utility>

namespace {
// Far above any firmware image, low enough that a runaway client cannot fill the disk.
constexpr qint64 MaxUploadBytes = 64 * 1024 * 1024;
// Checked only while no line end has arrived: 512 bytes without one still wait for more, 513 end
// the session.
constexpr int MaxCommandLine = 512;
// Commands that may wait for a transfer to end: a client may send its next few early.
constexpr qsizetype MaxPendingCommands = 16 * MaxCommandLine;
// The most taken in one read from an upload's own handle or a download's file, and also the amount
// of unsent download data above which the next block has to wait.
constexpr qint64 BlockBytes = 64 * 1024;
}

SimFtpSession::SimFtpSession(ModemSimulator &modem, QTcpSocket *control, QObject *parent)
    : QObject(parent), modem_(modem), control_(control)
{
    // As a child of the session the control socket is deleted with it.
    control_->setParent(this);
    // Replies go out at once, as a modem's FTP server sends them.
    control_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(control_, &QTcpSocket::readyRead, this, &SimFtpSession::readCommands);
    connect(control_, &QTcpSocket::disconnected, this, &SimFtpSession::controlClosed);
    uploadPause_.setTimerType(Qt::PreciseTimer);
    // Wakes the reader that rawUploadReadable() put to sleep. The pointer is null once the upload
    // is over.
    connect(&uploadPause_, &ClockTimer::timeout, this, [this] {
        if (uploadNotifier_)
            uploadNotifier_->setEnabled(true);
    });
    ++modem_.ftpConnections_;
    modem_.log(QStringLiteral("ftp: connection from %1").arg(control_->peerAddress().toString()));
    reply("220 ADSL Modem FTP server ready.");
}

// An upload still open here was never committed. It is dropped, and a file already stored under
// that name stays as it was.
SimFtpSession::~SimFtpSession()
{
    if (upload_)
        upload_->cancelWriting();
}

// Ends the session from this side. closing_ is set before endTransfer(), which then drops a
// running upload and sends no reply. Unlike controlClosed(), this path does not reboot the modem,
// even after a firmware upload.
void SimFtpSession::close()
{
    if (closing_)
        return;
    closing_ = true;
    endTransfer(false);
    control_->disconnect(this);
    control_->abort();
    emit finished(this);
}

// The client's side has ended the session. recordUploadEnd() has to come before endTransfer(),
// which closes the handle it reads from and resets transfer_.
void SimFtpSession::controlClosed()
{
    if (closing_)
        return;
    closing_ = true;
    recordUploadEnd();
    endTransfer(false);
    modem_.log(QStringLiteral("ftp: session closed"));
    // The modem installs a firmware file once the uploading session is over.
    if (firmwareWritten_)
        modem_.reboot();
    emit finished(this);
}

void SimFtpSession::reply(const QByteArray &text)
{
    control_->write(text + "\r\n");
}

// Also called from the event loop by endTransfer(), perhaps with nothing new on the socket, to
// work off the commands that were held back in input_.
void SimFtpSession::readCommands()
{
    input_ += control_->readAll();
    // Outside a transfer the loop below empties input_ line by line, so the total needs a limit
    // only while commands are held back: 16 * 512 = 8192 bytes.
    if (transfer_ != Transfer::None && input_.size() > MaxPendingCommands) {
        modem_.log(QStringLiteral("ftp: too many commands during a transfer"));
        reply("421 Too many commands; closing control connection.");
        // close() aborts the socket, which throws away unsent bytes, so the reply is pushed out
        // first.
        control_->flush();
        close();
        return;
    }
    // Commands wait while a transfer runs; the closing reply must come first.
    while (!closing_ && transfer_ == Transfer::None) {
        const qsizetype end = input_.indexOf('\n');
        if (end < 0) {
            if (input_.size() > MaxCommandLine) {
                reply("500 Command line too long.");
                close();
            }
            return;
        }
        // The line leaves input_ before it is handled, because STOR or RETR stops the loop. After
        // "STOR a.bin\r\nQUIT\r\n" the buffer keeps "QUIT\r\n" until the transfer is over. Only
        // the verb is put in upper case; the argument keeps its letters.
        QByteArray line = input_.left(end);
        input_.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        const QString argument = space < 0 ? QString() : QString::fromLatin1(line.mid(space + 1));
        // Read and cleared before handle(), because PASS sets the flag for the command after it,
        // not for itself. That next command is still answered, then the session closes.
        const bool last = std::exchange(closeAfterNextCommand_, false);
        handle(verb, argument);
        if (last) {
            control_->flush();
            close();
        }
    }
}

// The order of the tests is part of the behaviour: QUIT, USER, PASS and NOOP work without a login,
// an unknown verb gets 502 whether logged in or not, and only the four verbs left after that need
// LoggedIn.
void SimFtpSession::handle(const QByteArray &verb, const QString &argument)
{
    // The password stays out of the record, also where a confused client puts it elsewhere.
    const QString password = modem_.password();
    // An empty password is left out of the search: every text contains the empty one, so every
    // argument would be masked.
    const bool secret = verb == "PASS" || (!password.isEmpty() && argument.contains(password));
    modem_.recordFtpCommand(QString::fromLatin1(verb)
                            + (secret                  ? QStringLiteral(" ********")
                               : argument.isEmpty()    ? QString()
                                                       : QLatin1Char(' ') + argument));
    if (verb == "QUIT") {
        reply("221 Goodbye.");
        // Sends what is still unsent before it closes. The disconnected signal then leads to
        // controlClosed(), where a reboot after a firmware upload begins.
        control_->disconnectFromHost();
        return;
    }
    // A second USER gives up an existing login until PASS succeeds again. The name is not judged
    // here; PASS checks both and does not tell which was wrong.
    if (verb == "USER") {
        user_ = argument;
        login_ = Login::NeedPassword;
        reply("331 Password required for " + argument.toLatin1() + '.');
        return;
    }
    if (verb == "PASS") {
        if (login_ != Login::NeedPassword) {
            reply("503 Login with USER first.");
            return;
        }
        const ModemFaults &faults = modem_.faults();
        if (!faults.ftpRejectLogin && user_ == modem_.settings().user && argument == modem_.password()) {
            login_ = Login::LoggedIn;
            reply("230 User logged in.");
            // The session is set up by the command that follows (the client's TYPE).
            closeAfterNextCommand_ = faults.closeAfterLogin;
        } else {
            // Back to the start: another PASS without a new USER gets 503.
            login_ = Login::NeedUser;
            reply("530 Login incorrect.");
        }
        return;
    }
    if (verb == "NOOP") {
        reply("200 NOOP ok.");
        return;
    }
    if (verb != "PORT" && verb != "STOR" && verb != "RETR" && verb != "TYPE") {
        reply("502 Command not implemented.");
        return;
    }
    if (login_ != Login::LoggedIn) {
        reply("530 Please login with USER and PASS.");
        return;
    }
    if (verb == "TYPE") {
        // Files always travel as bytes, whichever of the usual types a client asks for.
        const QString type = argument.trimmed().toUpper();
        if (type == QLatin1String("I") || type == QLatin1String("A") || type == QLatin1String("L 8"))
            reply("200 Type set to " + type.toLatin1() + '.');
        else
            reply("504 Command not implemented for that parameter.");
    } else if (verb == "PORT")
        handlePort(argument);
    else
        startTransfer(verb == "STOR" ? Transfer::Store : Transfer::Retrieve, argument);
}

void SimFtpSession::handlePort(const QString &argument)
{
    const QStringList parts = argument.split(QLatin1Char(','));
    bool valid = parts.size() == 6;
    quint32 numbers[6] = {};
    // Testing valid before parts[i] stops the loop at the first bad number and keeps a list of the
    // wrong length from being indexed at all.
    for (int i = 0; valid && i < 6; ++i) {
        bool ok = false;
        const uint value = parts[i].trimmed().toUInt(&ok);
        valid = ok && value <= 255;
        numbers[i] = value;
    }
    if (!valid) {
        reply("501 Syntax error in parameters or arguments.");
        return;
    }
    const QHostAddress address(numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3]);
    const quint16 port = static_cast<quint16>(numbers[4] << 8 | numbers[5]);
    // Connecting back anywhere but the client would let it aim us at a third party.
    bool samePeer = false;
    const QHostAddress peer = control_->peerAddress();
    bool peerIsV4 = false;
    const quint32 peerV4 = peer.toIPv4Address(&peerIsV4);
    samePeer = peerIsV4 && peerV4 == address.toIPv4Address();
    if (!samePeer || port == 0) {
        reply("500 Illegal PORT command.");
        return;
    }
    dataAddress_ = address;
    dataPort_ = port;
    reply("200 PORT command successful.");
}

// Opens the file first, then announces the transfer with 150 and connects back. A refusal returns
// before transfer_ or dataPort_ changes, so the next command is read at once and may still use the
// same PORT.
void SimFtpSession::startTransfer(Transfer kind, const QString &name)
{
    if (dataPort_ == 0) {
        reply("425 Use PORT first.");
        return;
    }
    if (!isPlainFileName(name)) {
        reply("553 File name not allowed.");
        return;
    }
    const QString path = modem_.filePath(name);
    if (kind == Transfer::Retrieve) {
        if (modem_.faults().refuseRetr) {
            reply("550 " + name.toLatin1() + ": Permission denied.");
            return;
        }
        download_ = new QFile(path, this);
        if (!download_->open(QIODevice::ReadOnly)) {
            delete download_;
            download_ = nullptr;
            reply("550 " + name.toLatin1() + ": No such file.");
            return;
        }
        reply("150 Opening BINARY mode data connection for " + name.toLatin1() + " ("
              + QByteArray::number(download_->size()) + " bytes).");
    } else {
        // QSaveFile writes to a temporary file and gives it the real name only in commit(), so an
        // upload that breaks off leaves the old file whole.
        upload_ = new QSaveFile(path, this);
        if (!upload_->open(QIODevice::WriteOnly)) {
            delete upload_;
            upload_ = nullptr;
            reply("553 Could not create file.");
            return;
        }
        reply("150 Opening BINARY mode data connection for " + name.toLatin1() + '.');
    }
    // From here on readCommands() holds back further commands until endTransfer().
    transfer_ = kind;
    transferName_ = name;
    transferred_ = 0;
    dataOpened_ = false;
    // Each PORT serves one transfer.
    const QHostAddress address = dataAddress_;
    const quint16 port = dataPort_;
    dataPort_ = 0;
    data_ = new QTcpSocket(this);
    connect(data_, &QTcpSocket::connected, this, &SimFtpSession::dataConnected);
    connect(data_, &QTcpSocket::readyRead, this, &SimFtpSession::dataReadable);
    connect(data_, &QTcpSocket::bytesWritten, this, &SimFtpSession::dataWritten);
    connect(data_, &QTcpSocket::disconnected, this, &SimFtpSession::dataClosed);
    connect(data_, &QTcpSocket::errorOccurred, this, &SimFtpSession::dataFailed);
    // From the modem's own address, as a modem on the network would: clients
    // take data connections only from the address of their control peer.
    data_->bind(control_->localAddress());
    // Returns before the connection stands; dataConnected() or dataFailed() carries on from the
    // event loop.
    data_->connectToHost(address, port);
}

void SimFtpSession::dataConnected()
{
    dataOpened_ = true;
    // The first call starts the download, and bytesWritten keeps it going. With an empty file
    // nothing would ever be written, and this call closes the connection straight away.
    if (transfer_ == Transfer::Retrieve)
        dataWritten();
    if (transfer_ == Transfer::Store) {
        // Keep the connection on a handle of our own and let Qt's socket go.
        uploadHandle_ = UploadEnd::takeHandle(*data_);
        // Without a handle of its own the upload stays on Qt's socket, and dataReadable() and
        // dataClosed() see it through.
        if (uploadHandle_ == -1)
            return;
        // Signals are cut before abort(): its disconnected signal would reach dataClosed(), which
        // would end the upload as complete before a byte was read.
        data_->disconnect(this);
        data_->abort();
        data_->deleteLater();
        data_ = nullptr;
        uploadNotifier_ = new QSocketNotifier(uploadHandle_, QSocketNotifier::Read, this);
        connect(uploadNotifier_, &QSocketNotifier::activated, this, &SimFtpSession::rawUploadReadable);
    }
}

// Reads one block for each activation; the notifier fires again while more is waiting. An orderly
// close keeps the file, a reset drops it.
void SimFtpSession::rawUploadReadable()
{
    char buffer[BlockBytes];
    qint64 n = 0;
    switch (UploadEnd::read(uploadHandle_, buffer, sizeof buffer, &n)) {
    case UploadEnd::Read::Data:
        // May end the transfer, on too much data or a failed write, and so clear uploadNotifier_;
        // hence the test of the pointer below.
        storeBlock(QByteArray(buffer, static_cast<qsizetype>(n)));
        // A link slower than loopback: the next block waits.
        if (modem_.faults().slowUpload && uploadNotifier_) {
            uploadNotifier_->setEnabled(false);
            // At most 64 KiB for every 10 ms: an image of 1 MiB needs at least 16 blocks with 15
            // pauses between them, 150 ms.
            uploadPause_.start(10);
        }
        return;
    case UploadEnd::Read::Nothing:
        return;
    case UploadEnd::Read::Reset:
        modem_.log(QStringLiteral("ftp: upload of %1 broken off by the client").arg(transferName_));
        reply("426 Connection closed; transfer aborted.");
        endTransfer(false);
        return;
    case UploadEnd::Read::Closed:
        endTransfer(true);
        return;
    }
}

// The session ends during an upload, which is not kept. How the data connection
// ended is still worth a record: reset, or closed in order after so many bytes.
void SimFtpSession::recordUploadEnd()
{
    if (transfer_ != Transfer::Store)
        return;
    // The data connection may be up without our having seen it yet.
    const qintptr handle = uploadHandle_ != -1 ? uploadHandle_ : data_ ? data_->socketDescriptor() : -1;
    if (handle == -1)
        return;
    char buffer[BlockBytes];
    // The end of a connection shows only behind its last byte, so the rest is read and counted but
    // not stored. Nothing means the connection is still open, and no end is recorded.
    for (;;) {
        qint64 n = 0;
        switch (UploadEnd::read(handle, buffer, sizeof buffer, &n)) {
        case UploadEnd::Read::Data:
            transferred_ += n;
            continue;
        case UploadEnd::Read::Nothing:
            return;
        case UploadEnd::Read::Closed:
            modem_.log(QStringLiteral("ftp: upload of %1 ended with its session after %2 bytes, not kept")
                           .arg(transferName_)
                           .arg(transferred_));
            return;
        case UploadEnd::Read::Reset:
            modem_.log(QStringLiteral("ftp: upload of %1 broken off by the client").arg(transferName_));
            return;
        }
    }
}

// Serves uploads that stayed on Qt's socket, and the last bytes of one when dataClosed() calls it.
void SimFtpSession::dataReadable()
{
    if (transfer_ != Transfer::Store || !upload_)
        return;
    storeBlock(data_->readAll());
}

void SimFtpSession::storeBlock(const QByteArray &block)
{
    if (transfer_ != Transfer::Store || !upload_)
        return;
    // Counted before the test: exactly 64 MiB pass, one byte more ends the upload. Callers must
    // look at the transfer state again afterwards.
    transferred_ += block.size();
    if (transferred_ > MaxUploadBytes) {
        reply("552 Requested file action aborted. Exceeded storage allocation.");
        endTransfer(false);
        return;
    }
    if (upload_->write(block) != block.size()) {
        reply("451 Requested action aborted: local error in processing.");
        endTransfer(false);
    }
}

void SimFtpSession::dataWritten()
{
    if (transfer_ != Transfer::Retrieve || !download_ || data_->state() != QAbstractSocket::ConnectedState)
        return;
    // Keep about one block in flight; the file is read as the client takes it.
    if (data_->bytesToWrite() > BlockBytes)
        return;
    // At most 64 KiB are unsent when the next 64 KiB are added, so the socket holds no more than
    // 128 KiB of a file of whatever size.
    if (!download_->atEnd()) {
        const QByteArray block = download_->read(BlockBytes);
        transferred_ += block.size();
        data_->write(block);
    } else if (data_->bytesToWrite() == 0) {
        // The closed connection is what tells the client that the file is over, so it waits until
        // nothing is left to send.
        data_->disconnectFromHost();
    }
}

void SimFtpSession::dataClosed()
{
    if (transfer_ == Transfer::Store) {
        dataReadable();
        // Storing the last bytes may already have ended the transfer with an error reply; a second
        // ending must not follow.
        if (transfer_ == Transfer::Store)
            endTransfer(true);
    } else if (transfer_ == Transfer::Retrieve) {
        // A client that closes early leaves part of the file unread or unsent.
        const bool complete = download_->atEnd() && data_->bytesToWrite() == 0;
        if (!complete)
            reply("426 Connection closed; transfer aborted.");
        endTransfer(complete);
    }
}

void SimFtpSession::dataFailed()
{
    if (transfer_ == Transfer::None)
        return;
    if (data_->error() == QAbstractSocket::RemoteHostClosedError)
        return; // the ordinary end of an upload; dataClosed() follows
    // 425 says the connection never stood, 426 that it broke midway.
    reply(dataOpened_ ? QByteArray("426 Connection closed; transfer aborted.")
                      : QByteArray("425 Can't open data connection."));
    endTransfer(false);
}

// The one way out of a transfer. With complete false no reply is sent here: the caller has sent
// its own or the session is closing.
void SimFtpSession::endTransfer(bool complete)
{
    if (transfer_ == Transfer::None)
        return;
    const Transfer kind = transfer_;
    // Reset before anything else, so a call that comes back here during the clean-up returns at
    // once.
    transfer_ = Transfer::None;
    uploadPause_.stop();
    if (uploadNotifier_) {
        delete uploadNotifier_;
        uploadNotifier_ = nullptr;
    }
    UploadEnd::closeHandle(uploadHandle_);
    uploadHandle_ = -1;
    if (data_) {
        data_->disconnect(this);
        data_->abort();
        // Not deleted on the spot, because this often runs inside one of the socket's own signals.
        data_->deleteLater();
        data_ = nullptr;
    }
    // The simulated fault turns a whole transfer into a 451, and an upload is then dropped as
    // well.
    const bool failReply = complete && !closing_ && modem_.faults().failClosingReply;
    if (kind == Transfer::Store) {
        const bool keep = complete && !failReply && !closing_;
        if (keep && upload_->commit()) {
            modem_.log(QStringLiteral("ftp: stored %1 (%2 bytes)").arg(transferName_).arg(transferred_));
            modem_.recordUpload(transferName_, transferred_);
            const QString name = transferName_.toLower();
            // The flag stays set for the rest of the session, whatever else is uploaded; the
            // reboot follows when the session ends.
            if (name == QLatin1String("tepatch.bin") || name == QLatin1String("teimage.bin")) {
                firmwareWritten_ = true;
                modem_.firmwareWritten(transferName_);
            }
            if (modem_.faults().dropAfterUpload) {
                // Gone without a word, as a modem that starts flashing at once.
                closing_ = true;
                control_->disconnect(this);
                control_->abort();
                if (firmwareWritten_)
                    modem_.reboot();
                emit finished(this);
                delete upload_;
                upload_ = nullptr;
                return;
            }
            reply("226 Transfer complete.");
        } else {
            if (upload_)
                upload_->cancelWriting();
            if (failReply)
                reply("451 Requested action aborted: local error in processing.");
            else if (keep)
                reply("451 Requested action aborted: could not write file.");
        }
        delete upload_;
        upload_ = nullptr;
    } else {
        delete download_;
        download_ = nullptr;
        if (complete && !closing_)
            reply(failReply ? QByteArray("451 Requested action aborted: local error in processing.")
                            : QByteArray("226 Transfer complete."));
    }
    // Bytes already moved to input_ raise no new readyRead, so without this call held-back
    // commands would sit there until the client sent more. Queued, so that they run after the
    // signal handler now active has returned.
    if (!closing_)
        QMetaObject::invokeMethod(this, &SimFtpSession::readCommands, Qt::QueuedConnection);
}

// Gives the listener a function that turns each accepted socket into a session. The sessions are
// children of this service, itself a child of the modem they refer to.
SimFtpService::SimFtpService(ModemSimulator &modem)
    : QObject(&modem), listener_(this, [this, &modem](QTcpSocket *socket) { return new SimFtpSession(modem, socket, this); })
{
}
