#ifndef VORN_MW_CRYPTO_PUBLICKEYS_H
#define VORN_MW_CRYPTO_PUBLICKEYS_H

#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>

#include <vector>

// Arithmetic on compressed public keys.
namespace PublicKeyOps {

// k*G; fails for k = 0 or k >= n.
PublicKey Calculate(const SecretKey& secretKey);
// s*K
PublicKey MultiplyKey(const PublicKey& publicKey, const SecretKey& scalar);
// s^-1 * K
PublicKey DivideKey(const PublicKey& publicKey, const SecretKey& scalar);
// Sum of the positives minus the negatives; needs at least one key.
PublicKey Add(const std::vector<PublicKey>& positive, const std::vector<PublicKey>& negative = {});
// s*K + A, the key a tweaked signature is checked against. Results are
// remembered (a hash of K, s and A names each), so checking a transaction
// again, as in a block after the pool, does not multiply again.
PublicKey TweakAdd(const PublicKey& publicKey, const SecretKey& scalar, const PublicKey& addend);
// The commitment's point as a public key.
PublicKey ToPublicKey(const Commitment& commitment);

} // namespace PublicKeyOps

PublicKey PublicKeyFromSecret(const SecretKey& secretKey);
PublicKey PublicKeyFromCommitment(const Commitment& commitment);
PublicKey PublicKeyTimesScalar(const PublicKey& publicKey, const SecretKey& scalar);
PublicKey PublicKeyDivScalar(const PublicKey& publicKey, const SecretKey& scalar);
PublicKey PublicKeyAdd(const PublicKey& lhs, const PublicKey& rhs);

#endif // VORN_MW_CRYPTO_PUBLICKEYS_H
