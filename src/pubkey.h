// Public keys over secp256k1: serialized keys with ECDSA verification and
// recovery, x-only keys with BIP340 verification, extended public keys and
// the process-wide verification context.
#ifndef VORN_PUBKEY_H
#define VORN_PUBKEY_H

#include <hash.h>
#include <serialize.h>
#include <span.h>
#include <uint256.h>

#include <cstring>
#include <stdexcept>
#include <vector>

/** Length of an extended key encoding without version bytes. */
const unsigned int BIP32_EXTKEY_SIZE = 74;

/** Key id: Hash160 of a serialized public key. */
class CKeyID : public uint160
{
public:
    CKeyID() : uint160() {}
    explicit CKeyID(const uint160& in) : uint160(in) {}
};

/** BIP32 chain code. */
typedef uint256 ChainCode;

/** The first 41 bytes of both extended key encodings: depth, parent
 *  fingerprint, child number (big-endian) and chain code. */
void BIP32EncodeHead(unsigned char code[BIP32_EXTKEY_SIZE], unsigned char depth, const unsigned char fingerprint[4], unsigned int child, const ChainCode& chaincode);
/** Reads the head of a 74-byte extended key; false for a depth-0 key with a
 *  parent fingerprint or child number other than 0. */
[[nodiscard]] bool BIP32DecodeHead(const unsigned char code[BIP32_EXTKEY_SIZE], unsigned char& depth, unsigned char fingerprint[4], unsigned int& child, ChainCode& chaincode);

/** A serialized public key: 33 bytes compressed, 65 bytes uncompressed or hybrid. */
class CPubKey
{
public:
    static constexpr unsigned int SIZE = 65;
    static constexpr unsigned int COMPRESSED_SIZE = 33;
    static constexpr unsigned int SIGNATURE_SIZE = 72;
    static constexpr unsigned int COMPACT_SIGNATURE_SIZE = 65;

    static_assert(SIZE >= COMPRESSED_SIZE, "COMPRESSED_SIZE is larger than SIZE");

private:
    unsigned char vch[SIZE];

    /** Length of a key whose first byte is chHeader (0 when invalid). */
    static unsigned int GetLen(unsigned char chHeader)
    {
        if (chHeader == 2 || chHeader == 3) return COMPRESSED_SIZE;
        if (chHeader == 4 || chHeader == 6 || chHeader == 7) return SIZE;
        return 0;
    }

    void Invalidate() { vch[0] = 0xFF; }

public:
    bool static ValidSize(const std::vector<unsigned char>& vch)
    {
        return vch.size() > 0 && GetLen(vch[0]) == vch.size();
    }

    CPubKey() { Invalidate(); }

    /** Sets the key from [pbegin, pend); an invalid length leaves it invalid. */
    template <typename T>
    void Set(const T pbegin, const T pend)
    {
        int len = pend == pbegin ? 0 : GetLen(pbegin[0]);
        if (len && len == (pend - pbegin)) {
            std::memcpy(vch, (unsigned char*)&pbegin[0], len);
        } else {
            Invalidate();
        }
    }

    template <typename T>
    CPubKey(const T pbegin, const T pend)
    {
        Set(pbegin, pend);
    }

    explicit CPubKey(Span<const uint8_t> _vch)
    {
        Set(_vch.begin(), _vch.end());
    }

    unsigned int size() const { return GetLen(vch[0]); }
    const unsigned char* data() const { return vch; }
    const unsigned char* begin() const { return vch; }
    const unsigned char* end() const { return vch + size(); }
    const unsigned char& operator[](unsigned int pos) const { return vch[pos]; }

    friend bool operator==(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] == b.vch[0] && std::memcmp(a.vch, b.vch, a.size()) == 0;
    }
    friend bool operator!=(const CPubKey& a, const CPubKey& b) { return !(a == b); }
    friend bool operator<(const CPubKey& a, const CPubKey& b)
    {
        return a.vch[0] < b.vch[0] || (a.vch[0] == b.vch[0] && std::memcmp(a.vch, b.vch, a.size()) < 0);
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        unsigned int len = size();
        ::WriteCompactSize(s, len);
        s.write((char*)vch, len);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        unsigned int len = ::ReadCompactSize(s);
        if (len <= SIZE) {
            s.read((char*)vch, len);
            if (len != size()) Invalidate();
        } else {
            // Skip over the oversized key byte by byte.
            char dummy;
            while (len--) s.read(&dummy, 1);
            Invalidate();
        }
    }

    CKeyID GetID() const { return CKeyID(Hash160(Span<const unsigned char>(vch, size()))); }
    uint256 GetHash() const { return Hash(Span<const unsigned char>(vch, size())); }

    /** Length is non-zero; says nothing about the point. */
    bool IsValid() const { return size() > 0; }
    /** The library accepts the key as a curve point. */
    bool IsFullyValid() const;
    bool IsCompressed() const { return size() == COMPRESSED_SIZE; }

    /** Verifies a DER (leniently parsed) signature; high S is normalised first. */
    [[nodiscard]] bool Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const;

    /** Whether the signature has a low S value. */
    [[nodiscard]] static bool CheckLowS(const std::vector<unsigned char>& vchSig);

    /** Recovers the signing key from a 65-byte compact signature. */
    bool RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig);

    /** Turns the key into its 65-byte form. */
    bool Decompress();

    /** BIP32 public child derivation (non-hardened, compressed parent). */
    // REQUIRES: IsValid(), IsCompressed() and nChild < 0x80000000 (no hardened step).
    bool Derive(CPubKey& pubkeyChild, ChainCode& ccChild, unsigned int nChild, const ChainCode& cc) const;
};

/** BIP340 x-only public key. */
class XOnlyPubKey
{
private:
    uint256 m_keydata;

public:
    XOnlyPubKey() = default;
    /** The span must hold exactly 32 bytes. */
    // REQUIRES: bytes.size() == 32.
    explicit XOnlyPubKey(Span<const unsigned char> bytes);

    /** BIP340 verification of a 64-byte signature over a 32-byte message. */
    // REQUIRES: sigbytes.size() == 64.
    [[nodiscard]] bool VerifySchnorr(const uint256& msg, Span<const unsigned char> sigbytes) const;
    /** Whether this key is base tweaked by tweak, with the given parity. */
    [[nodiscard]] bool VerifyTweak(const XOnlyPubKey& base, const uint256& tweak, bool parity) const;

    const unsigned char& operator[](int pos) const { return *(m_keydata.begin() + pos); }
    const unsigned char* data() const { return m_keydata.begin(); }
    static constexpr size_t size() { return 32; }
    const unsigned char* begin() const { return m_keydata.begin(); }
    const unsigned char* end() const { return m_keydata.end(); }
    bool operator==(const XOnlyPubKey& other) const { return m_keydata == other.m_keydata; }
    bool operator!=(const XOnlyPubKey& other) const { return m_keydata != other.m_keydata; }
};

/** BIP32 extended public key. */
struct CExtPubKey {
    unsigned char nDepth;
    unsigned char vchFingerprint[4];
    unsigned int nChild;
    ChainCode chaincode;
    CPubKey pubkey;

    friend bool operator==(const CExtPubKey& a, const CExtPubKey& b)
    {
        return a.nDepth == b.nDepth &&
               std::memcmp(a.vchFingerprint, b.vchFingerprint, sizeof(vchFingerprint)) == 0 &&
               a.nChild == b.nChild &&
               a.chaincode == b.chaincode &&
               a.pubkey == b.pubkey;
    }
    friend bool operator!=(const CExtPubKey& a, const CExtPubKey& b) { return !(a == b); }

    // REQUIRES: pubkey is compressed.
    void Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const;
    /** Reads the 74-byte form. The public key is left invalid unless it is a
     *  compressed point on the curve and the head is consistent (a depth-0 key
     *  has parent fingerprint 0 and child number 0). Needs the verify context. */
    void Deserialize74(const unsigned char code[BIP32_EXTKEY_SIZE]);
    /** Derives a non-hardened child; fails at depth 255. */
    bool DeriveChild(CExtPubKey& out, unsigned int nChild) const;
};

/** Owns the process-wide verification context while at least one handle lives. */
class ECCVerifyHandle
{
    static int refcount;

public:
    ECCVerifyHandle();
    ~ECCVerifyHandle();
};

#endif // VORN_PUBKEY_H
