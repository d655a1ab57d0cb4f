// Private keys over secp256k1: generation, DER private keys, ECDSA and
// compact signatures, BIP32 derivation and the process-wide signing context.
#ifndef VORN_KEY_H
#define VORN_KEY_H

#include <pubkey.h>
#include <serialize.h>
#include <support/allocators/secure.h>
#include <uint256.h>

#include <cstring>
#include <stdexcept>
#include <vector>

/** A DER private key (SEC1 ECPrivateKey with explicit parameters) in locked memory. */
typedef std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> CPrivKey;

/** Whether 32 bytes form a valid secp256k1 secret (non-zero, below the order). */
bool IsValidSecretKeyBytes(const unsigned char* vch);

/** An encapsulated private key. The 32 secret bytes live in locked memory. */
class CKey
{
public:
    /** DER private key sizes. */
    static const unsigned int SIZE = 279;
    static const unsigned int COMPRESSED_SIZE = 214;
    static_assert(SIZE >= COMPRESSED_SIZE, "COMPRESSED_SIZE is larger than SIZE");

private:
    /** The secret is valid (set only through the setters below). */
    bool fValid;

    /** The public key is used in compressed form. */
    bool fCompressed;

    /** The 32-byte big-endian secret. */
    std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> keydata;

public:
    CKey() : fValid(false), fCompressed(false)
    {
        keydata.resize(32);
    }

    friend bool operator==(const CKey& a, const CKey& b)
    {
        return a.fCompressed == b.fCompressed &&
               a.size() == b.size() &&
               std::memcmp(a.keydata.data(), b.keydata.data(), a.size()) == 0;
    }

    /** Sets the secret from [pbegin, pend); anything but a valid 32-byte secret leaves the key invalid. */
    template <typename T>
    void Set(const T pbegin, const T pend, bool fCompressedIn)
    {
        if (size_t(pend - pbegin) != keydata.size()) {
            fValid = false;
        } else if (IsValidSecretKeyBytes(&pbegin[0])) {
            std::memcpy(keydata.data(), (unsigned char*)&pbegin[0], keydata.size());
            fValid = true;
            fCompressed = fCompressedIn;
        } else {
            fValid = false;
        }
    }

    unsigned int size() const { return (fValid ? keydata.size() : 0); }
    const unsigned char* data() const { return keydata.data(); }
    const unsigned char* begin() const { return keydata.data(); }
    const unsigned char* end() const { return keydata.data() + size(); }

    bool IsValid() const { return fValid; }
    bool IsCompressed() const { return fCompressed; }

    /** Makes this a fresh random key. */
    void GenerateFresh(bool fCompressed);

    /** Negates the secret. */
    // REQUIRES: IsValid().
    bool Negate();

    /** The DER private key (214 bytes compressed, 279 uncompressed). */
    // REQUIRES: IsValid().
    CPrivKey GetPrivKey() const;

    /** The public key, compressed or not by the key's flag. */
    // REQUIRES: IsValid().
    CPubKey GetPubKey() const;

    /** Creates a DER ECDSA signature with a low S and, when grinding, a low R. */
    bool Sign(const uint256& hash, std::vector<unsigned char>& vchSig, bool grind = true, uint32_t test_case = 0) const;

    /** Creates a 65-byte compact signature from which the public key can be recovered. */
    bool SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const;

    /** BIP32 child derivation. */
    // REQUIRES: IsValid() and IsCompressed().
    bool Derive(CKey& keyChild, ChainCode& ccChild, unsigned int nChild, const ChainCode& cc) const;

    /** Checks that pubkey belongs to this key by signing and verifying. */
    [[nodiscard]] bool VerifyPubKey(const CPubKey& pubkey) const;

    /** Loads a DER private key; checks it against vchPubKey unless fSkipCheck. */
    bool LoadDer(const CPrivKey& privkey, const CPubKey& vchPubKey, bool fSkipCheck);
};

/**
 * The DER private key of key, as CKey::GetPrivKey writes it, with pubkey
 * written inside instead of computing it again. The caller has checked that
 * pubkey is key's; one of the other encoding is computed all the same.
 */
// REQUIRES: key.IsValid().
CPrivKey PrivKeyDerWithPubKey(const CKey& key, const CPubKey& pubkey);

/** BIP32 extended private key. */
struct CExtKey {
    unsigned char nDepth;
    unsigned char vchFingerprint[4];
    unsigned int nChild;
    ChainCode chaincode;
    CKey key;

    friend bool operator==(const CExtKey& a, const CExtKey& b)
    {
        return a.nDepth == b.nDepth &&
               std::memcmp(a.vchFingerprint, b.vchFingerprint, sizeof(vchFingerprint)) == 0 &&
               a.nChild == b.nChild &&
               a.chaincode == b.chaincode &&
               a.key == b.key;
    }

    // REQUIRES: key.IsValid().
    void Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const;
    /** Reads the 74-byte form. The key is left invalid unless byte 41 is 0, the
     *  secret is in range and the head is consistent (a depth-0 key has parent
     *  fingerprint 0 and child number 0). */
    void Deserialize74(const unsigned char code[BIP32_EXTKEY_SIZE]);
    /** Derives a child; fails at depth 255. */
    bool DeriveChild(CExtKey& out, unsigned int nChild) const;
    CExtPubKey ToPublic() const;
    void FromSeed(const unsigned char* seed, unsigned int nSeedLen);
};

/** Creates and randomises the signing context. Call once, after InitialiseRng. */
// REQUIRES: the signing context is not started (call once).
void ECC_Start();

/** Destroys the signing context. */
void ShutdownSecp256k1Signing();

/** Generates a key and checks it signs and verifies (needs a live ECCVerifyHandle). */
[[nodiscard]] bool CheckSecp256k1Sanity();

#endif // VORN_KEY_H
