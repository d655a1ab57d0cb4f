#ifndef VORN_TEST_UTIL_SCRIPT_SIGNER_H
#define VORN_TEST_UTIL_SCRIPT_SIGNER_H

// Test-only signing over libsecp256k1, independent of the node's key classes:
// ECDSA (DER, low S) and BIP340 Schnorr signatures, and BIP341 output keys.

#include <hash.h>
#include <script/interpreter.h>
#include <uint256.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace test_signer {

inline secp256k1_context* Context()
{
    static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    return ctx;
}

/** A key from a one-byte seed (secret = seed repeated, valid for seeds 1..0xfe). */
struct Key {
    unsigned char secret[32];
    secp256k1_keypair keypair;
    std::vector<unsigned char> pub33;  //!< compressed public key
    std::vector<unsigned char> pub65;  //!< uncompressed public key
    std::vector<unsigned char> xonly;  //!< x-only public key (32 bytes)

    explicit Key(unsigned char seed)
    {
        std::memset(secret, seed, 32);
        secp256k1_pubkey pub;
        if (!secp256k1_ec_pubkey_create(Context(), &pub, secret)) throw std::runtime_error("bad test key");
        pub33.resize(33);
        size_t len = 33;
        secp256k1_ec_pubkey_serialize(Context(), pub33.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
        pub65.resize(65);
        len = 65;
        secp256k1_ec_pubkey_serialize(Context(), pub65.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
        if (!secp256k1_keypair_create(Context(), &keypair, secret)) throw std::runtime_error("bad test key");
        secp256k1_xonly_pubkey x;
        if (!secp256k1_keypair_xonly_pub(Context(), &x, nullptr, &keypair)) throw std::runtime_error("bad test key");
        xonly.resize(32);
        secp256k1_xonly_pubkey_serialize(Context(), xonly.data(), &x);
    }

    /** DER signature (low S) followed by the hash type byte. */
    std::vector<unsigned char> SignECDSA(const uint256& hash, unsigned char hash_type) const
    {
        secp256k1_ecdsa_signature sig;
        if (!secp256k1_ecdsa_sign(Context(), &sig, hash.begin(), secret, nullptr, nullptr)) throw std::runtime_error("sign");
        std::vector<unsigned char> out(72);
        size_t len = out.size();
        secp256k1_ecdsa_signature_serialize_der(Context(), out.data(), &len, &sig);
        out.resize(len);
        out.push_back(hash_type);
        return out;
    }

    /** 64-byte BIP340 signature, plus the hash type byte unless it is 0. */
    std::vector<unsigned char> SignSchnorr(const uint256& hash, unsigned char hash_type = 0) const
    {
        std::vector<unsigned char> out(64);
        unsigned char aux[32] = {0};
        if (!secp256k1_schnorrsig_sign32(Context(), out.data(), hash.begin(), &keypair, aux)) throw std::runtime_error("sign");
        if (hash_type) out.push_back(hash_type);
        return out;
    }
};

/** Output key of a taproot output with this internal key and Merkle root; parity out. */
inline std::vector<unsigned char> TweakedOutputKey(const std::vector<unsigned char>& internal, const uint256& merkle_root, int& parity)
{
    CHashWriter tw = TAGGED_WRITER_TWEAK;
    tw.write(reinterpret_cast<const char*>(internal.data()), 32);
    tw.write(reinterpret_cast<const char*>(merkle_root.begin()), 32);
    const uint256 tweak = tw.GetSingleHash();
    secp256k1_xonly_pubkey base;
    if (!secp256k1_xonly_pubkey_parse(Context(), &base, internal.data())) throw std::runtime_error("bad internal key");
    secp256k1_pubkey tweaked;
    if (!secp256k1_xonly_pubkey_tweak_add(Context(), &tweaked, &base, tweak.begin())) throw std::runtime_error("tweak");
    secp256k1_xonly_pubkey out;
    if (!secp256k1_xonly_pubkey_from_pubkey(Context(), &out, &parity, &tweaked)) throw std::runtime_error("tweak");
    std::vector<unsigned char> bytes(32);
    secp256k1_xonly_pubkey_serialize(Context(), bytes.data(), &out);
    return bytes;
}

/** "TapBranch" hash of two nodes in byte order. */
inline uint256 TapBranch(const uint256& a, const uint256& b)
{
    CHashWriter ss = TAGGED_WRITER_BRANCH;
    const bool a_first = std::memcmp(a.begin(), b.begin(), 32) < 0;
    const uint256& x = a_first ? a : b;
    const uint256& y = a_first ? b : a;
    ss.write(reinterpret_cast<const char*>(x.begin()), 32);
    ss.write(reinterpret_cast<const char*>(y.begin()), 32);
    return ss.GetSingleHash();
}

} // namespace test_signer

#endif // VORN_TEST_UTIL_SCRIPT_SIGNER_H
