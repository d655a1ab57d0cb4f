/*
 * Turns secrets into public keys, DER private keys, signatures and BIP32 children by way of
 * libsecp256k1. The work runs through one process-wide signing context, so ECC_Start must come
 * before key generation, CKey::Set or signing, and ShutdownSecp256k1Signing after the last use.
 * CKey methods guard on fValid, which is set once the library has accepted the 32 secret bytes.
 * The extended key methods sit on top: DeriveChild fills the head of the child and leaves key and
 * chain code to CKey::Derive, while Encode and Deserialize74 move the same fields to and from 74
 * bytes.
 */
#include <key.h>

#include <crypto/hmac_sha512.h>
#include <hash.h>
#include <random.h>
#include <util/check.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_recovery.h>
#include <secp256k1_schnorrsig.h>

#include <cstring>

// Null until ECC_Start has finished and again after shutdown. The pointer is plain and no lock
// guards it, so neither call may overlap with key operations on another thread.
static secp256k1_context* secp256k1_context_sign = nullptr;

/** Writes secret key32 as a DER private key (SEC1 with the explicit secp256k1
 *  parameters). outputlen must be at least CKey::SIZE on entry and holds the
 *  written length on return. The public key inside is known_pub when given
 *  (the caller vouches that it is key32's, in the encoding of compressed),
 *  else it is computed. Returns 0 when the public key cannot be made. */
static int ec_seckey_export_der(const secp256k1_context* ctx, unsigned char* seckey, size_t* seckeylen, const unsigned char* key32, bool compressed,
                                const unsigned char* known_pub = nullptr)
{
    // The room for the longer form is demanded even when the compressed one is written, so one
    // check covers both branches.
    Assert(*seckeylen >= CKey::SIZE);
    secp256k1_pubkey pubkey;
    size_t pubkeylen = 0;
    // With known_pub given, the point multiplication is skipped and pubkey stays uninitialised;
    // only the branch without known_pub reads it below.
    if (!known_pub && !secp256k1_ec_pubkey_create(ctx, &pubkey, key32)) {
        *seckeylen = 0;
        return 0;
    }
    // The two forms differ only in their fixed bytes and the public key encoding.
    static const unsigned char begin_compressed[] = {
        0x30, 0x81, 0xD3, 0x02, 0x01, 0x01, 0x04, 0x20};
    static const unsigned char middle_compressed[] = {
        0xA0, 0x81, 0x85, 0x30, 0x81, 0x82, 0x02, 0x01, 0x01, 0x30, 0x2C, 0x06, 0x07, 0x2A, 0x86, 0x48,
        0xCE, 0x3D, 0x01, 0x01, 0x02, 0x21, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F, 0x30, 0x06, 0x04, 0x01, 0x00, 0x04, 0x01, 0x07, 0x04,
        0x21, 0x02, 0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87,
        0x0B, 0x07, 0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8,
        0x17, 0x98, 0x02, 0x21, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E,
        0x8C, 0xD0, 0x36, 0x41, 0x41, 0x02, 0x01, 0x01, 0xA1, 0x24, 0x03, 0x22, 0x00};
    static const unsigned char begin_uncompressed[] = {
        0x30, 0x82, 0x01, 0x13, 0x02, 0x01, 0x01, 0x04, 0x20};
    static const unsigned char middle_uncompressed[] = {
        0xA0, 0x81, 0xA5, 0x30, 0x81, 0xA2, 0x02, 0x01, 0x01, 0x30, 0x2C, 0x06, 0x07, 0x2A, 0x86, 0x48,
        0xCE, 0x3D, 0x01, 0x01, 0x02, 0x21, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFC, 0x2F, 0x30, 0x06, 0x04, 0x01, 0x00, 0x04, 0x01, 0x07, 0x04,
        0x41, 0x04, 0x79, 0xBE, 0x66, 0x7E, 0xF9, 0xDC, 0xBB, 0xAC, 0x55, 0xA0, 0x62, 0x95, 0xCE, 0x87,
        0x0B, 0x07, 0x02, 0x9B, 0xFC, 0xDB, 0x2D, 0xCE, 0x28, 0xD9, 0x59, 0xF2, 0x81, 0x5B, 0x16, 0xF8,
        0x17, 0x98, 0x48, 0x3A, 0xDA, 0x77, 0x26, 0xA3, 0xC4, 0x65, 0x5D, 0xA4, 0xFB, 0xFC, 0x0E, 0x11,
        0x08, 0xA8, 0xFD, 0x17, 0xB4, 0x48, 0xA6, 0x85, 0x54, 0x19, 0x9C, 0x47, 0xD0, 0x8F, 0xFB, 0x10,
        0xD4, 0xB8, 0x02, 0x21, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E,
        0x8C, 0xD0, 0x36, 0x41, 0x41, 0x02, 0x01, 0x01, 0xA1, 0x44, 0x03, 0x42, 0x00};
    const unsigned char* begin = compressed ? begin_compressed : begin_uncompressed;
    const size_t begin_size = compressed ? sizeof(begin_compressed) : sizeof(begin_uncompressed);
    const unsigned char* middle = compressed ? middle_compressed : middle_uncompressed;
    const size_t middle_size = compressed ? sizeof(middle_compressed) : sizeof(middle_uncompressed);

    unsigned char* ptr = seckey;
    std::memcpy(ptr, begin, begin_size);
    ptr += begin_size;
    std::memcpy(ptr, key32, 32);
    ptr += 32;
    std::memcpy(ptr, middle, middle_size);
    ptr += middle_size;
    // Doubles as the buffer size that the serializer needs on entry and as the number of bytes
    // copied from known_pub.
    pubkeylen = compressed ? CPubKey::COMPRESSED_SIZE : CPubKey::SIZE;
    if (known_pub) {
        std::memcpy(ptr, known_pub, pubkeylen);
    } else {
        secp256k1_ec_pubkey_serialize(ctx, ptr, &pubkeylen, &pubkey, compressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    }
    ptr += pubkeylen;
    *seckeylen = ptr - seckey;
    // Adds up the parts: compressed 8 + 32 + 141 + 33 = 214, uncompressed 9 + 32 + 173 + 65 = 279.
    // A changed template that shifts either total is caught here.
    Assert(*seckeylen == (compressed ? CKey::COMPRESSED_SIZE : CKey::SIZE));
    return 1;
}

/** Reads the secret of a DER private key, leniently: only the structure up
 *  to the secret is checked; parameters and public key are ignored. */
static int ec_seckey_read_der(const secp256k1_context* ctx, unsigned char* out32, const unsigned char* seckey, size_t seckeylen)
{
    const unsigned char* end = seckey + seckeylen;
    // Clearing first supplies the leading zeros of a short secret and means that a failed parse
    // leaves zeros in out32.
    std::memset(out32, 0, 32);
    // Sequence header.
    if (end - seckey < 1 || *seckey != 0x30u) return 0;
    seckey++;
    // Sequence length: long form of 1 or 2 bytes.
    if (end - seckey < 1 || !(*seckey & 0x80u)) return 0;
    // The low seven bits count the length bytes that follow: 0x81 gives 1, 0x82 gives 2. A bare
    // 0x80 gives 0 and is refused below.
    ptrdiff_t lenb = *seckey & ~0x80u;
    seckey++;
    if (lenb < 1 || lenb > 2) return 0;
    if (end - seckey < lenb) return 0;
    // Big-endian: after 0x82, the bytes 0x01 0x13 give 0x13 | 0x01 << 8 = 275.
    size_t len = seckey[lenb - 1] | (lenb > 1 ? seckey[lenb - 2] << 8 : 0u);
    seckey += lenb;
    // The stated length may be shorter than what remains, so trailing bytes are accepted. Later
    // reads are bounded by end, not by len.
    if (end - seckey < 3 || static_cast<size_t>(end - seckey) < len) return 0;
    // Version 1.
    if (seckey[0] != 0x02u || seckey[1] != 0x01u || seckey[2] != 0x01u) return 0;
    seckey += 3;
    // The secret as an octet string of at most 32 bytes.
    if (end - seckey < 2 || seckey[0] != 0x04u) return 0;
    ptrdiff_t oslen = seckey[1];
    seckey += 2;
    if (oslen > 32 || end - seckey < oslen) return 0;
    // Right-aligns the big-endian number: a 31-byte secret starts at out32 + 1 and keeps a zero in
    // front. An empty string leaves all zeros, which the range check then refuses.
    std::memcpy(out32 + (32 - oslen), seckey, oslen);
    if (!secp256k1_ec_seckey_verify(ctx, out32)) {
        std::memset(out32, 0, 32);
        return 0;
    }
    return 1;
}

bool IsValidSecretKeyBytes(const unsigned char* vch)
{
    return secp256k1_ec_seckey_verify(secp256k1_context_sign, vch);
}

// Draws again until the bytes are in range. The secp256k1 order is so close to 2^256 that a second
// round is practically never needed.
void CKey::GenerateFresh(bool fCompressedIn)
{
    do {
        FillStrongRandomBytes(keydata.data(), keydata.size());
    } while (!IsValidSecretKeyBytes(keydata.data()));
    fValid = true;
    fCompressed = fCompressedIn;
}

// Replaces the secret d by order - d, which is again in range, so fValid stays true. The public
// key keeps its x and changes the parity of y, so a CPubKey taken earlier no longer matches.
bool CKey::Negate()
{
    Assert(fValid);
    return secp256k1_ec_seckey_negate(secp256k1_context_sign, keydata.data());
}

// Allocates for the longer form and then shrinks to the length the writer reports, 214 or 279.
CPrivKey CKey::GetPrivKey() const
{
    Assert(fValid);
    CPrivKey seckey;
    int ret;
    size_t seckeylen;
    seckey.resize(SIZE);
    seckeylen = SIZE;
    ret = ec_seckey_export_der(secp256k1_context_sign, seckey.data(), &seckeylen, begin(), fCompressed);
    Assert(ret);
    seckey.resize(seckeylen);
    return seckey;
}

// Whether pubkey really belongs to key is not tested here; only its validity and encoding decide
// between copying and computing it.
CPrivKey PrivKeyDerWithPubKey(const CKey& key, const CPubKey& pubkey)
{
    Assert(key.IsValid());
    // A public key of the other encoding cannot be the one inside; it is computed then.
    const bool usable = pubkey.IsValid() && pubkey.IsCompressed() == key.IsCompressed();
    CPrivKey seckey(CKey::SIZE);
    size_t seckeylen = CKey::SIZE;
    const int ret = ec_seckey_export_der(secp256k1_context_sign, seckey.data(), &seckeylen, key.begin(), key.IsCompressed(), usable ? pubkey.data() : nullptr);
    Assert(ret);
    seckey.resize(seckeylen);
    return seckey;
}

CPubKey CKey::GetPubKey() const
{
    Assert(fValid);
    secp256k1_pubkey pubkey;
    // Goes in as the capacity of pub and comes back as the length written, 33 or 65.
    size_t clen = CPubKey::SIZE;
    CPubKey result;
    int ret = secp256k1_ec_pubkey_create(secp256k1_context_sign, &pubkey, begin());
    Assert(ret);
    unsigned char pub[CPubKey::SIZE];
    secp256k1_ec_pubkey_serialize(secp256k1_context_sign, pub, &clen, &pubkey, fCompressed ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    result.Set(pub, pub + clen);
    Assert(result.size() == clen);
    Assert(result.IsValid());
    return result;
}

/** Whether the most significant byte of R is below 0x80 (no DER padding byte). */
static bool IsLowRSignature(const secp256k1_ecdsa_signature& sig)
{
    // The compact form is R then S, 32 big-endian bytes each, so byte 0 is the top byte of R.
    unsigned char compact_sig[64];
    secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_sign, compact_sig, &sig);
    return compact_sig[0] < 0x80;
}

// Writes byte by byte so that the result does not depend on the host's byte order: 0x01020304
// becomes 04 03 02 01.
static void WriteLE32Into(unsigned char* p, uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = (v >> 24) & 0xFF;
}

// Nonces are deterministic (RFC 6979), so the same key, hash and options give the same signature.
// test_case matters only with grind off; with grind on, the first attempt passes no extra entropy.
// An invalid key returns false and leaves vchSig as it was.
bool CKey::Sign(const uint256& hash, std::vector<unsigned char>& vchSig, bool grind, uint32_t test_case) const
{
    if (!fValid) return false;
    vchSig.resize(CPubKey::SIGNATURE_SIZE);
    size_t nSigLen = CPubKey::SIGNATURE_SIZE;
    unsigned char extra_entropy[32] = {0};
    WriteLE32Into(extra_entropy, test_case);
    secp256k1_ecdsa_signature sig;
    uint32_t counter = 0;
    int ret = secp256k1_ecdsa_sign(secp256k1_context_sign, &sig, hash.begin(), begin(), secp256k1_nonce_function_rfc6979,
                                   (!grind && test_case) ? extra_entropy : nullptr);

    // Grind for a low R: sign again with a counter as extra entropy.
    while (ret && !IsLowRSignature(sig) && grind) {
        // About half of all nonces give a low R, so two attempts are the average. Without a
        // changed counter the deterministic nonce would repeat and the loop would not end.
        // Counting starts at 1, and the other 28 entropy bytes stay zero.
        WriteLE32Into(extra_entropy, ++counter);
        ret = secp256k1_ecdsa_sign(secp256k1_context_sign, &sig, hash.begin(), begin(), secp256k1_nonce_function_rfc6979, extra_entropy);
    }
    Assert(ret);
    // nSigLen enters as the buffer size and returns as the actual DER length, to which vchSig is
    // then cut.
    secp256k1_ecdsa_signature_serialize_der(secp256k1_context_sign, vchSig.data(), &nSigLen, &sig);
    vchSig.resize(nSigLen);
    return true;
}

// The encoding is compared first because a signature cannot reveal it: both forms of one public
// key verify the same signature.
bool CKey::VerifyPubKey(const CPubKey& pubkey) const
{
    if (pubkey.IsCompressed() != fCompressed) return false;
    unsigned char rnd[8];
    std::string str = "Vorn key verification\n";
    // Fresh random bytes make the signed message differ from call to call.
    FillRandomBytes(rnd, sizeof(rnd));
    uint256 hash;
    CHash256().Write(MakeUCharSpan(str)).Write(rnd).Finalize(hash);
    std::vector<unsigned char> vchSig;
    Sign(hash, vchSig);
    return pubkey.Verify(hash, vchSig);
}

// Unlike Sign, this does no grinding for a low R.
bool CKey::SignCompact(const uint256& hash, std::vector<unsigned char>& vchSig) const
{
    if (!fValid) return false;
    vchSig.resize(CPubKey::COMPACT_SIGNATURE_SIZE);
    int rec = -1;
    secp256k1_ecdsa_recoverable_signature sig;
    int ret = secp256k1_ecdsa_sign_recoverable(secp256k1_context_sign, &sig, hash.begin(), begin(), secp256k1_nonce_function_rfc6979, nullptr);
    Assert(ret);
    ret = secp256k1_ecdsa_recoverable_signature_serialize_compact(secp256k1_context_sign, &vchSig[1], &rec, &sig);
    Assert(ret);
    Assert(rec != -1);
    // The header byte carries the recovery id (0 to 3) and the compression flag, giving 27 to 34.
    // A compressed key with id 1 yields 27 + 1 + 4 = 32.
    vchSig[0] = 27 + rec + (fCompressed ? 4 : 0);
    return true;
}

// The encoding flag comes from vchPubKey, since the DER reader ignores the public key stored
// inside.
bool CKey::LoadDer(const CPrivKey& seckey, const CPubKey& vchPubKey, bool fSkipCheck)
{
    if (!ec_seckey_read_der(secp256k1_context_sign, keydata.data(), seckey.data(), seckey.size())) return false;
    fCompressed = vchPubKey.IsCompressed();
    // Must precede VerifyPubKey, because Sign refuses a key that is not marked valid.
    fValid = true;
    if (fSkipCheck) return true;
    return VerifyPubKey(vchPubKey);
}

// The 64-byte hash splits into a tweak, added to the parent secret modulo the order, and the
// child's chain code. It fails when the tweak is out of range or the sum is zero; keyChild is then
// invalid, though ccChild has already been written.
bool CKey::Derive(CKey& keyChild, ChainCode& ccChild, unsigned int nChild, const ChainCode& cc) const
{
    Assert(IsValid());
    Assert(IsCompressed());
    std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> vout(64);
    // Bit 31 marks a hardened child. 0x7FFFFFFF takes this branch and hashes the public key, so a
    // holder of the extended public key can follow; 0x80000000 takes the other and hashes the
    // secret.
    if ((nChild >> 31) == 0) {
        CPubKey pubkey = GetPubKey();
        Assert(pubkey.size() == CPubKey::COMPRESSED_SIZE);
        Bip32ChildHash(cc, nChild, *pubkey.begin(), pubkey.begin() + 1, vout.data());
    } else {
        Assert(size() == 32);
        Bip32ChildHash(cc, nChild, 0, begin(), vout.data());
    }
    std::memcpy(ccChild.begin(), vout.data() + 32, 32);
    std::memcpy(keyChild.keydata.data(), begin(), 32);
    bool ret = secp256k1_ec_seckey_tweak_add(secp256k1_context_sign, keyChild.keydata.data(), vout.data());
    keyChild.fCompressed = true;
    keyChild.fValid = ret;
    return ret;
}

// The parent key must be valid, as GetPubKey asserts it. When Derive fails, the head of out is
// already filled in, but out.key is invalid.
bool CExtKey::DeriveChild(CExtKey& out, unsigned int _nChild) const
{
    // The depth is one byte; a child of a depth-255 key has no valid depth.
    if (nDepth == 255) return false;
    out.nDepth = nDepth + 1;
    CKeyID id = key.GetPubKey().GetID();
    // BIP32 identifies the parent by the first 4 bytes of its key ID; this is a hint for lookup,
    // not a unique name.
    std::memcpy(out.vchFingerprint, id.begin(), 4);
    out.nChild = _nChild;
    return key.Derive(out.key, out.chaincode, _nChild, chaincode);
}

// Builds the BIP32 master key: the left half of the HMAC is the secret, the right half the chain
// code. There is no return value, so test key.IsValid() for a left half that is out of range.
void CExtKey::FromSeed(const unsigned char* seed, unsigned int nSeedLen)
{
    // Fixed by BIP32. A different text would turn the same seed into a different key tree.
    static const unsigned char hashkey[] = {'B', 'i', 't', 'c', 'o', 'i', 'n', ' ', 's', 'e', 'e', 'd'};
    std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> vout(64);
    CMacSHA512(hashkey, sizeof(hashkey)).Write(seed, nSeedLen).Finish(vout.data());
    key.Set(vout.data(), vout.data() + 32, true);
    std::memcpy(chaincode.begin(), vout.data() + 32, 32);
    // Depth, child number and fingerprint all zero is the head that Deserialize74 expects of a
    // master key.
    nDepth = 0;
    nChild = 0;
    std::memset(vchFingerprint, 0, sizeof(vchFingerprint));
}

// Public key and chain code are what Derive hashes for child numbers below 0x80000000, so the
// result is enough to derive those children's public keys.
CExtPubKey CExtKey::ToPublic() const
{
    CExtPubKey ret;
    ret.nDepth = nDepth;
    std::memcpy(ret.vchFingerprint, vchFingerprint, 4);
    ret.nChild = nChild;
    ret.pubkey = key.GetPubKey();
    ret.chaincode = chaincode;
    return ret;
}

void CExtKey::Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const
{
    // Fills bytes 0 to 40: depth 1, fingerprint 4, child number 4, chain code 32. The zero pad and
    // the secret take the remaining 33.
    BIP32EncodeHead(code, nDepth, vchFingerprint, nChild, chaincode);
    code[41] = 0;
    // size() is 0 for an invalid key, so this also stops one from being encoded.
    Assert(key.size() == 32);
    std::memcpy(code + 42, key.begin(), 32);
}

// Failure shows only in key.IsValid(). A refused head or pad byte replaces key with an empty one,
// so a secret held before does not survive the call.
void CExtKey::Deserialize74(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    const bool head_ok = BIP32DecodeHead(code, nDepth, vchFingerprint, nChild, chaincode);
    // Byte 41 pads the secret to the 33 bytes of a public key and must be 0.
    if (!head_ok || code[41] != 0) {
        key = CKey();
        return;
    }
    // 74 - 42 = 32 bytes, the length Set demands; a secret out of range still leaves the key
    // invalid. The form stores no encoding flag, and BIP32 keys are compressed.
    key.Set(code + 42, code + BIP32_EXTKEY_SIZE, true);
}

// Exercises random generation, public key computation, signing and verification in one pass, so
// ECC_Start must have run.
bool CheckSecp256k1Sanity()
{
    CKey key;
    key.GenerateFresh(true);
    CPubKey pubkey = key.GetPubKey();
    return key.VerifyPubKey(pubkey);
}

void ECC_Start()
{
    Assert(secp256k1_context_sign == nullptr);

    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_SIGN);
    Assert(ctx != nullptr);

    {
        // Blind the context against side-channel leakage.
        std::vector<unsigned char, LockedMemoryAllocator<unsigned char>> vseed(32);
        FillRandomBytes(vseed.data(), 32);
        bool ret = secp256k1_context_randomize(ctx, vseed.data());
        Assert(ret);
    }

    // Published last, so other code cannot pick up a context that has not been randomised.
    secp256k1_context_sign = ctx;
}

// Clears the pointer before destroying the context. A second call finds null and does nothing, and
// ECC_Start may be called again.
void ShutdownSecp256k1Signing()
{
    secp256k1_context* ctx = secp256k1_context_sign;
    secp256k1_context_sign = nullptr;
    if (ctx) secp256k1_context_destroy(ctx);
}
