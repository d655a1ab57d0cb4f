#ifndef VORN_MW_CRYPTO_SCHNORR_H
#define VORN_MW_CRYPTO_SCHNORR_H

#include <mw/crypto/SignedMessage.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>

#include <cstdint>
#include <vector>

// 64-byte Schnorr signatures. Verified messages are remembered in
// g_verified_signature_cache, so a repeated check skips the library.
class Schnorr
{
public:
    static Signature Sign(const SecretKey& secretKey, const mw::Hash& message);
    static SignedMessage SignMessage(const SecretKey& secretKey, const mw::Hash& message);

    // True when every message verifies or was verified before. One batch
    // call covers all uncached messages.
    [[nodiscard]] static bool VerifySignedMessages(const std::vector<SignedMessage>& signedMessages);
    [[nodiscard]] static bool VerifySchnorrSignature(const Signature& signature, const PublicKey& publicKey, const mw::Hash& message);
};

#endif // VORN_MW_CRYPTO_SCHNORR_H
