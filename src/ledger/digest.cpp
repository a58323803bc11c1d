#include "digest.h"

#include <openssl/evp.h>

namespace ledger {

namespace {

// Fetched once: an implicit fetch by name at each event would search the providers' tables each
// time. Kept until the process ends, as libcrypto's own tables are.
const EVP_MD *sha256Method()
{
    static EVP_MD *const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method;
}

} // namespace

void Sha256::Free::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256()
{
    if (sha256Method()) {
        m_context.reset(EVP_MD_CTX_new());
        if (m_context && EVP_DigestInit_ex(m_context.get(), sha256Method(), nullptr) == 1)
            return;
        m_context.reset();
    }
    m_qtHash.emplace(QCryptographicHash::Sha256);
}

Sha256::~Sha256() = default;

bool Sha256::fromLibcrypto()
{
    return sha256Method() != nullptr;
}

void Sha256::add(QByteArrayView data)
{
    // Updating a digest that was initialised fails only when memory runs out; a lost update
    // leaves the context unfinishable, and result() then says so by being empty.
    if (m_context
        && EVP_DigestUpdate(m_context.get(), data.data(), static_cast<size_t>(data.size())) != 1)
        m_context.reset();
    else if (m_qtHash)
        m_qtHash->addData(data);
}

QByteArray Sha256::result()
{
    if (m_qtHash)
        return m_qtHash->result();
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (!m_context
        || EVP_DigestFinal_ex(
               m_context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length)
            != 1)
        return {};
    m_context.reset();
    digest.resize(length);
    return digest;
}

} // namespace ledger
