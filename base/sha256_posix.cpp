/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor starts the digest, addData()
 * feeds it and hexResult() ends it, so an object serves one hash. A failed call throws
 * std::runtime_error.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

struct Sha256::State {
    EVP_MD_CTX *context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(state_->context);
}

void Sha256::addData(const char *data, qint64 size)
{
    // A negative size would become a huge count as size_t, so it is skipped like zero.
    if (size > 0 && EVP_DigestUpdate(state_->context, data, size_t(size)) != 1)
        throw std::runtime_error("SHA-256 failed");
}

QString Sha256::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1)
        throw std::runtime_error("SHA-256 failed");
    // SHA-256 gives 32 bytes, hence 64 hex digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

QString Sha256::hexOf(const QByteArray &data)
{
    Sha256 hash;
    hash.addData(data);
    return hash.hexResult();
}
