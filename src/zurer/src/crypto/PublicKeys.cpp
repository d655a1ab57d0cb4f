/*
 * Does public key arithmetic on secp256k1: deriving a key from a secret, multiplying or dividing
 * by a scalar, and adding or subtracting keys. Inputs are parsed into the library's form, changed
 * there as local copies, and converted back, so the caller's keys stay untouched. A failed library
 * call throws CryptoException. The free functions at the end forward to the namespace or to the
 * global conversion.
 */
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/ConversionUtil.h>
#include <mw/crypto/Cache.h>
#include <mw/crypto/Hasher.h>
#include <mw/exceptions/CryptoException.h>

namespace PublicKeyOps {

// A secret is valid from 1 up to the curve order minus 1, so zero is refused by the first check.
PublicKey Calculate(const SecretKey& secretKey)
{
    if (secp256k1_ec_seckey_verify(PUBLIC_KEY_CONTEXT.Read()->GetSecp(), secretKey.data()) != 1) {
        throw CryptoException("Failed to verify secret key", "Calculate");
    }
    secp256k1_pubkey pubkey;
    if (secp256k1_ec_pubkey_create(PUBLIC_KEY_CONTEXT.Read()->GetSecp(), &pubkey, secretKey.data()) != 1) {
        throw CryptoException("Failed to calculate public key", "Calculate");
    }
    return ::ToPublicKey(pubkey);
}

PublicKey MultiplyKey(const PublicKey& publicKey, const SecretKey& scalar)
{
    secp256k1_pubkey parsed = ToSecp256k1(publicKey);
    if (secp256k1_ec_pubkey_tweak_mul(PUBLIC_KEY_CONTEXT.Read()->GetSecp(), &parsed, scalar.data()) != 1) {
        throw CryptoException("secp256k1_ec_pubkey_tweak_mul failed", "MultiplyKey");
    }
    return ::ToPublicKey(parsed);
}

// Computes scalar*publicKey + addend and remembers the result. An exception leaves before Put, so
// failures are not stored and are worked out again. Lookup and store are separate steps: two
// threads that miss together both compute the same sum.
PublicKey TweakAdd(const PublicKey& publicKey, const SecretKey& scalar, const PublicKey& addend)
{
    // As many as the verified-signature cache holds: a key is worth keeping while its signature is.
    // Never destroyed: the verify-ahead worker, made before it, may still derive keys at exit.
    static auto& results = *new caches::fixed_sized_cache<mw::Hash, PublicKey, caches::LRUCachePolicy<mw::Hash>>(MW_CACHE_ENTRIES);
    // The order matters: publicKey and addend play different parts, so exchanging them must give
    // another id.
    const mw::Hash id = Blake3Hasher().Append(publicKey.GetBigInt()).Append(scalar.GetBigInt()).Append(addend.GetBigInt()).hash();
    if (std::optional<PublicKey> known = results.Find(id)) return *known;
    PublicKey sum = Add({MultiplyKey(publicKey, scalar), addend});
    results.Put(id, sum);
    return sum;
}

// Multiplies by the inverse of scalar modulo the curve order, so dividing scalar*P by scalar gives
// P again. The inversion works in place, hence the copy.
PublicKey DivideKey(const PublicKey& publicKey, const SecretKey& scalar)
{
    SecretKey inverse = scalar;
    // The inverse of zero is taken as zero; the multiplication refuses it.
    if (!inverse.IsNull() && zkp_ec_privkey_tweak_inv(PUBLIC_KEY_CONTEXT.Read()->Get(), inverse.data()) != 1) {
        throw CryptoException("secp256k1_ec_privkey_tweak_inv failed", "DivideKey");
    }
    secp256k1_pubkey parsed = ToSecp256k1(publicKey);
    if (secp256k1_ec_pubkey_tweak_mul(PUBLIC_KEY_CONTEXT.Read()->GetSecp(), &parsed, inverse.data()) != 1) {
        throw CryptoException("secp256k1_ec_pubkey_tweak_mul failed", "DivideKey");
    }
    return ::ToPublicKey(parsed);
}

// Subtracts by negating: {A, B} and {C} are combined as A + B + (-C). A sum that cancels to the
// point at infinity, such as {A} and {A}, has no public key form and throws.
PublicKey Add(const std::vector<PublicKey>& positive, const std::vector<PublicKey>& negative)
{
    const std::vector<secp256k1_pubkey> pos = ToSecp256k1(positive);
    std::vector<secp256k1_pubkey> neg = ToSecp256k1(negative);

    std::vector<const secp256k1_pubkey*> refs;
    refs.reserve(pos.size() + neg.size());
    for (const auto& key : pos) refs.push_back(&key);
    // Taken by reference, because refs must point at the negated element inside neg and not at a
    // loop copy that is gone after each round.
    for (auto& key : neg) {
        if (secp256k1_ec_pubkey_negate(PUBLIC_KEY_CONTEXT.Read()->GetSecp(), &key) != 1) {
            throw CryptoException("Failed to negate public key.", "operator()");
        }
        refs.push_back(&key);
    }

    // The library treats an empty sum as a caller error and aborts; refuse it here.
    secp256k1_pubkey sum;
    if (refs.empty() || secp256k1_ec_pubkey_combine(PUBLIC_KEY_CONTEXT.Read()->GetSecp(), &sum, refs.data(), refs.size()) != 1) {
        throw CryptoException("Failed to combine public keys.", "Add");
    }
    return ::ToPublicKey(sum);
}

PublicKey ToPublicKey(const Commitment& commitment)
{
    // The leading :: selects the global conversion; an unqualified name would be looked up in
    // PublicKeyOps first and find this function.
    return ::ToPublicKey(commitment);
}

} // namespace PublicKeyOps

PublicKey PublicKeyFromSecret(const SecretKey& secretKey)
{
    return PublicKeyOps::Calculate(secretKey);
}

PublicKey PublicKeyFromCommitment(const Commitment& commitment)
{
    return ::ToPublicKey(commitment);
}

PublicKey PublicKeyTimesScalar(const PublicKey& publicKey, const SecretKey& scalar)
{
    return PublicKeyOps::MultiplyKey(publicKey, scalar);
}

PublicKey PublicKeyDivScalar(const PublicKey& publicKey, const SecretKey& scalar)
{
    return PublicKeyOps::DivideKey(publicKey, scalar);
}

PublicKey PublicKeyAdd(const PublicKey& lhs, const PublicKey& rhs)
{
    return PublicKeyOps::Add({lhs, rhs}, {});
}
