/*
 * Builds a secret key step by step with modular addition and multiplication, each changing m_key
 * in place and returning the builder for chaining.
 */
#include <mw/crypto/SecretKeys.h>
#include <mw/crypto/Context.h>
#include <mw/exceptions/CryptoException.h>

SecretKeyBuilder SecretKeyBuilder::From(const SecretKey& secretKey)
{
    if (secp256k1_ec_seckey_verify(SECRET_KEY_CONTEXT.Read()->GetSecp(), secretKey.data()) != 1) {
        throw CryptoException("secp256k1_ec_seckey_verify failed", "From");
    }
    return SecretKeyBuilder(secretKey);
}

// Fails when the sum is zero modulo the curve order or the operand is out of range. The key is
// then reset before throwing, so no half-made value stays behind.
SecretKeyBuilder& SecretKeyBuilder::Add(const SecretKey& secretKey)
{
    if (secp256k1_ec_seckey_tweak_add(SECRET_KEY_CONTEXT.Read()->GetSecp(), m_key.data(), secretKey.data()) != 1) {
        m_key = SecretKey();
        throw CryptoException("secp256k1_ec_privkey_tweak_add failed", "Add");
    }
    return *this;
}

SecretKeyBuilder& SecretKeyBuilder::Mul(const SecretKey& secretKey)
{
    if (secp256k1_ec_seckey_tweak_mul(SECRET_KEY_CONTEXT.Read()->GetSecp(), m_key.data(), secretKey.data()) != 1) {
        m_key = SecretKey();
        throw CryptoException("secp256k1_ec_privkey_tweak_mul failed", "Mul");
    }
    return *this;
}
