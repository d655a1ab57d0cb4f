/*
 * Converts between the wallet's serialized crypto types and the parsed structs of the secp256k1
 * and zkp libraries. The ToSecp256k1 overloads parse, and the others serialize; a library failure
 * in either direction becomes a CryptoException. Parsed public keys and commitments are kept in
 * LRU caches, while signatures are parsed anew on each call. The library calls share
 * CONVERSION_CONTEXT under a read lock, so conversions on several threads can run side by side.
 */
#include <mw/crypto/ConversionUtil.h>
#include <mw/crypto/Cache.h>
#include <mw/crypto/Context.h>
#include <mw/exceptions/CryptoException.h>

#include <fmt/format.h>

namespace {

// Parsing decompresses a point (a square root). A transaction's keys and
// commitments are parsed again when its block is checked after the pool,
// so parsed forms are remembered by their encoding, as many as the
// verified-signature cache keeps signatures.
constexpr size_t PARSED_CACHE_SIZE = MW_CACHE_ENTRIES;

// Parses each item with the single-item overload; the first failure throws.
template <typename Parsed, typename Items>
std::vector<Parsed> ParseEach(const Items& items)
{
    // Results keep the order of the input, so callers can match them by index; an empty input
    // gives an empty vector. Parsed has to be named by the caller because it cannot be deduced
    // from the arguments.
    std::vector<Parsed> parsed;
    parsed.reserve(items.size());
    for (const auto& item : items) parsed.push_back(ToSecp256k1(item));
    return parsed;
}

} // namespace

secp256k1_pubkey ToSecp256k1(const PublicKey& publicKey)
{
    // Never destroyed: the verify-ahead worker, made before it, may still parse at exit.
    static auto& known = *new caches::fixed_sized_cache<PublicKey, secp256k1_pubkey, caches::LRUCachePolicy<PublicKey>>(PARSED_CACHE_SIZE);
    if (std::optional<secp256k1_pubkey> found = known.Find(publicKey)) return *found;
    secp256k1_pubkey parsed;
    // The temporary from Read() lives to the end of this statement, so the context stays locked
    // for the whole parse and is free again before the error text or the cache is handled.
    const int result = secp256k1_ec_pubkey_parse(CONVERSION_CONTEXT.Read()->GetSecp(), &parsed, publicKey.data(), PublicKey::SIZE);
    // Throwing before Put keeps failed encodings out of the cache, so a bad key is parsed and
    // rejected again each time.
    if (result != 1) throw CryptoException(fmt::format("Failed to parse pubkey: {}", publicKey.Format()), "ToSecp256k1");
    known.Put(publicKey, parsed);
    return parsed;
}

std::vector<secp256k1_pubkey> ToSecp256k1(const std::vector<PublicKey>& publicKeys)
{
    return ParseEach<secp256k1_pubkey>(publicKeys);
}

// Works like the public key overload, with a cache of its own. The parsed struct is returned by
// value, so a later eviction cannot affect the caller.
zkp_pedersen_commitment ToSecp256k1(const Commitment& commitment)
{
    // Never destroyed: the verify-ahead worker, made before it, may still parse at exit.
    static auto& known = *new caches::fixed_sized_cache<Commitment, zkp_pedersen_commitment, caches::LRUCachePolicy<Commitment>>(PARSED_CACHE_SIZE);
    if (std::optional<zkp_pedersen_commitment> found = known.Find(commitment)) return *found;
    zkp_pedersen_commitment parsed;
    const int result = zkp_pedersen_commitment_parse(CONVERSION_CONTEXT.Read()->Get(), &parsed, commitment.data());
    if (result != 1) throw CryptoException(fmt::format("Failed to parse commitment: {}", commitment.Format()), "ToSecp256k1");
    known.Put(commitment, parsed);
    return parsed;
}

std::vector<zkp_pedersen_commitment> ToSecp256k1(const std::vector<Commitment>& commitments)
{
    return ParseEach<zkp_pedersen_commitment>(commitments);
}

zkp_schnorrsig ToSecp256k1(const Signature& signature)
{
    zkp_schnorrsig parsed;
    const int result = zkp_schnorrsig_parse(CONVERSION_CONTEXT.Read()->Get(), &parsed, signature.data());
    if (result != 1) throw CryptoException(fmt::format("Failed to parse signature: {}", signature.Format()), "ToSecp256k1");
    return parsed;
}

// Takes references so that callers need not copy signatures into a new vector; each wrapper
// converts implicitly to the const Signature& of the single-item overload.
std::vector<zkp_schnorrsig> ToSecp256k1(const std::vector<std::reference_wrapper<const Signature>>& signatures)
{
    return ParseEach<zkp_schnorrsig>(signatures);
}

// The compact form is r followed by s, 32 bytes each; parsing fails when either number is not
// below the group order.
secp256k1_ecdsa_signature ToSecp256k1(const CompactSignature& signature)
{
    secp256k1_ecdsa_signature parsed;
    const int result = secp256k1_ecdsa_signature_parse_compact(CONVERSION_CONTEXT.Read()->GetSecp(), &parsed, signature.data());
    if (result != 1) throw CryptoException(fmt::format("Failed to parse signature: {}", signature.Format()), "ToSecp256k1");
    return parsed;
}

std::vector<secp256k1_ecdsa_signature> ToSecp256k1(const std::vector<CompactSignature>& signatures)
{
    return ParseEach<secp256k1_ecdsa_signature>(signatures);
}

PublicKey ToPublicKey(const secp256k1_pubkey& publicKey)
{
    PublicKey result;
    // The library reads this as the buffer size and overwrites it with the length written, which
    // for the compressed form must again equal PublicKey::SIZE.
    size_t length = PublicKey::SIZE;
    const int ok = secp256k1_ec_pubkey_serialize(CONVERSION_CONTEXT.Read()->GetSecp(), result.data(), &length, &publicKey,
                                                 SECP256K1_EC_COMPRESSED);
    if (ok != 1 || length != PublicKey::SIZE) throw CryptoException("Failed to convert to PublicKey", "ToPublicKey");
    return result;
}

// Reads the commitment's curve point as a public key, in three steps: parse, convert, serialize.
// This lets a commitment stand where a key is expected, for example a commitment to zero, whose
// point is just the blind times G.
PublicKey ToPublicKey(const Commitment& commitment)
{
    // Throws by itself on a bad encoding, so the error below concerns the conversion alone.
    const zkp_pedersen_commitment parsed = ToSecp256k1(commitment);
    secp256k1_pubkey pubkey;
    const int ok = zkp_pedersen_commitment_to_pubkey(CONVERSION_CONTEXT.Read()->Get(), &pubkey, &parsed);
    if (ok != 1) {
        throw CryptoException(fmt::format("Failed to convert commitment ({}) to pubkey", commitment.Format()), "ToPublicKey");
    }
    return ToPublicKey(pubkey);
}

// Serializes an already parsed commitment; unlike ToSecp256k1 it does not touch the parse cache,
// so parsing the result later may still do the full work.
Commitment ToCommitment(const zkp_pedersen_commitment& commitment)
{
    Commitment result;
    const int ok = zkp_pedersen_commitment_serialize(CONVERSION_CONTEXT.Read()->Get(), result.data(), &commitment);
    if (ok != 1) throw CryptoException("Failed to serialize commitment.", "ToCommitment");
    return result;
}

Signature ToSignature(const zkp_schnorrsig& signature)
{
    Signature result;
    const int ok = zkp_schnorrsig_serialize(CONVERSION_CONTEXT.Read()->Get(), result.data(), &signature);
    if (ok != 1) throw CryptoException("Failed to serialize signature.", "ToSignature");
    return result;
}

// Writes r and s in the fixed-size layout that the CompactSignature overload of ToSecp256k1 reads
// back.
CompactSignature ToCompact(const secp256k1_ecdsa_signature& signature)
{
    CompactSignature result;
    const int ok = secp256k1_ecdsa_signature_serialize_compact(CONVERSION_CONTEXT.Read()->GetSecp(), result.data(), &signature);
    if (ok != 1) throw CryptoException("Failed to serialize signature.", "ToCompact");
    return result;
}
