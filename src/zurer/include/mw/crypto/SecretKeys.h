#ifndef VORN_MW_CRYPTO_SECRETKEYS_H
#define VORN_MW_CRYPTO_SECRETKEYS_H

#include <mw/models/crypto/SecretKey.h>

// Chains of scalar operations modulo the group order, evaluated left to
// right: From(a).Mul(b).Add(c) holds a*b + c.
class SecretKeyBuilder
{
public:
    // Fails for zero and values >= n.
    static SecretKeyBuilder From(const SecretKey& secretKey);

    SecretKeyBuilder& Add(const SecretKey& secretKey);
    SecretKeyBuilder& Mul(const SecretKey& secretKey);

    SecretKey Total() const { return m_key; }

private:
    explicit SecretKeyBuilder(const SecretKey& key) : m_key(key) {}

    SecretKey m_key;
};

#endif // VORN_MW_CRYPTO_SECRETKEYS_H
