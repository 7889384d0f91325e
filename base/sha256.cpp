/*
 * Hashes a device in blocks of 64 KiB, so a large file never has to fit in memory.
 */
#include "base/sha256.h"

QString Sha256::hexOf(QIODevice &device, qint64 *size)
{
    constexpr qint64 BlockSize = 65536;
    QByteArray block(BlockSize, Qt::Uninitialized);
    Sha256 hash;
    qint64 total = 0;
    for (;;) {
        const qint64 n = device.read(block.data(), BlockSize);
        // A partial hash must not pass for a result.
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(block.constData(), n);
        total += n;
    }
    if (size)
        *size = total;
    return hash.hexResult();
}
