/*
 * Computes SHA-256 through Windows' CNG functions. The constructor opens a provider and creates a
 * hash on it, addData() feeds the hash and hexResult() finishes it; a failed call in these throws
 * std::runtime_error.
 */
#include "base/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {
bool succeeded(NTSTATUS status)
{
    // NTSTATUS errors and warnings have the top bit set and so are negative.
    return status >= 0;
}
} // namespace

Sha256::Sha256() : state_(std::make_unique<State>())
{
    if (!succeeded(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))
        || !succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256()
{
    // The hash has to go before the provider it was created on.
    if (state_->hash)
        BCryptDestroyHash(state_->hash);
    if (state_->algorithm)
        BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::addData(const char *data, qint64 size)
{
    // BCryptHashData takes at most a ULONG at a time.
    while (size > 0) {
        // At most 1 GiB a round: 2.5 GiB takes rounds of 1, 1 and 0.5 GiB.
        const ULONG chunk = ULONG(qMin<qint64>(size, 1 << 30));
        if (!succeeded(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data)), chunk, 0)))
            throw std::runtime_error("SHA-256 failed");
        data += chunk;
        size -= chunk;
    }
}

QString Sha256::hexResult()
{
    // BCryptFinishHash wants exactly the digest's length, 32 bytes for SHA-256.
    QByteArray digest(32, Qt::Uninitialized);
    if (!succeeded(BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(digest.data()), ULONG(digest.size()), 0)))
        throw std::runtime_error("SHA-256 failed");
    return QString::fromLatin1(digest.toHex());
}

QString Sha256::hexOf(const QByteArray &data)
{
    Sha256 hash;
    hash.addData(data);
    return hash.hexResult();
}
