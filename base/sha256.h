#pragma once
// SHA-256 through the system's cryptography library, which uses the
// processor's hash instructions where it has them: a firmware file is hashed
// while it is sent, and a software hash would be slower than the wire.
// One source file per system.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <memory>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(const char *data, qint64 size);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // Lower-case hex of everything added; the hash cannot take more data after.
    QString hexResult();

    static QString hexOf(const QByteArray &data);
    // Of what the device holds from its current position on, read in blocks;
    // empty when a read fails. size, when given, gets the count of bytes read.
    static QString hexOf(QIODevice &device, qint64 *size = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};
