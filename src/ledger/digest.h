#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>

#include <memory>
#include <optional>

// OpenSSL's hashing context, kept out of the headers of everything that includes this one.
struct evp_md_ctx_st;

namespace ledger {

// SHA-256 from libcrypto, fed in pieces: the event chain's hash. A verify hashes every event again
// (100,000 events are 55 MB of text), and libcrypto uses the processor's SHA instructions where
// it has them.
class Sha256 final
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(QByteArrayView data);
    // The 32-byte digest of everything added. The hash is spent: make a new one for new text.
    QByteArray result();

    // Whether libcrypto gives SHA-256 in this process. An openssl.cnf that loads no provider
    // with it leaves Qt's slower SHA-256, which gives the same digest, so that the chain never
    // depends on how a machine configured OpenSSL.
    static bool fromLibcrypto();

private:
    struct Free
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
    std::optional<QCryptographicHash> m_qtHash;
};

} // namespace ledger
