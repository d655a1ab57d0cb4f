#include <pubkey.h>

#include <hash.h>
#include <util/check.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_recovery.h>
#include <secp256k1_schnorrsig.h>

#include <cstring>

namespace {
/* Global secp256k1_context object used for verification. */
secp256k1_context* secp256k1_context_verify = nullptr;

void RequireVerifyContext()
{
    Assert(secp256k1_context_verify && "secp256k1_context_verify must be initialized to use CPubKey.");
}
} // namespace

/** Reads one INTEGER of a lenient DER signature at pos: tag, length (long
 *  forms with leading zero bytes allowed, at most 3 significant bytes) and
 *  the bounds of its contents. On success value/valuelen locate the contents
 *  and pos is just past them. */
static bool ReadLenientDerInteger(const unsigned char* input, size_t inputlen, size_t& pos, size_t& value, size_t& valuelen)
{
    if (pos == inputlen || input[pos] != 0x02) return false;
    pos++;

    if (pos == inputlen) return false;
    size_t lenbyte = input[pos++];
    if (lenbyte & 0x80) {
        lenbyte -= 0x80;
        if (lenbyte > inputlen - pos) return false;
        while (lenbyte > 0 && input[pos] == 0) {
            pos++;
            lenbyte--;
        }
        static_assert(sizeof(size_t) >= 4, "size_t too small");
        if (lenbyte >= 4) return false;
        valuelen = 0;
        while (lenbyte > 0) {
            valuelen = (valuelen << 8) + input[pos];
            pos++;
            lenbyte--;
        }
    } else {
        valuelen = lenbyte;
    }
    if (valuelen > inputlen - pos) return false;
    value = pos;
    pos += valuelen;
    return true;
}

/** Right-aligns a big-endian integer, leading zeroes dropped, into out32.
 *  Returns false when it does not fit in 32 bytes. */
static bool CopyDerScalar(unsigned char* out32, const unsigned char* value, size_t valuelen)
{
    while (valuelen > 0 && *value == 0) {
        valuelen--;
        value++;
    }
    if (valuelen > 32) return false;
    std::memcpy(out32 + 32 - valuelen, value, valuelen);
    return true;
}

/** Reads a DER-encoded ECDSA signature, accepting the BER-like variants of
 *  older signatures. Returns 1 when the structure could be read (R and S may
 *  then still be out of range, in which case sig is the zero signature). */
int ecdsa_signature_read_der_lenient(const secp256k1_context* ctx, secp256k1_ecdsa_signature* sig, const unsigned char* input, size_t inputlen)
{
    size_t rpos, rlen, spos, slen;
    size_t pos = 0;
    size_t lenbyte;
    unsigned char tmpsig[64] = {0};
    int overflow = 0;

    // Start from the zero signature so sig is always parsed.
    secp256k1_ecdsa_signature_parse_compact(ctx, sig, tmpsig);

    // Sequence tag.
    if (pos == inputlen || input[pos] != 0x30) return 0;
    pos++;

    // Sequence length: long forms are skipped, the value is never used.
    if (pos == inputlen) return 0;
    lenbyte = input[pos++];
    if (lenbyte & 0x80) {
        lenbyte -= 0x80;
        if (lenbyte > inputlen - pos) return 0;
        pos += lenbyte;
    }

    if (!ReadLenientDerInteger(input, inputlen, pos, rpos, rlen)) return 0;
    if (!ReadLenientDerInteger(input, inputlen, pos, spos, slen)) return 0;

    if (!CopyDerScalar(tmpsig, input + rpos, rlen)) overflow = 1;
    if (!CopyDerScalar(tmpsig + 32, input + spos, slen)) overflow = 1;

    if (!overflow) {
        overflow = !secp256k1_ecdsa_signature_parse_compact(ctx, sig, tmpsig);
    }
    if (overflow) {
        std::memset(tmpsig, 0, 64);
        secp256k1_ecdsa_signature_parse_compact(ctx, sig, tmpsig);
    }
    return 1;
}

XOnlyPubKey::XOnlyPubKey(Span<const unsigned char> bytes)
{
    Assert(bytes.size() == 32);
    std::copy(bytes.begin(), bytes.end(), m_keydata.begin());
}

bool XOnlyPubKey::VerifySchnorr(const uint256& msg, Span<const unsigned char> sigbytes) const
{
    Assert(sigbytes.size() == 64);
    RequireVerifyContext();
    secp256k1_xonly_pubkey pubkey;
    if (!secp256k1_xonly_pubkey_parse(secp256k1_context_verify, &pubkey, m_keydata.begin())) return false;
    return secp256k1_schnorrsig_verify(secp256k1_context_verify, sigbytes.data(), msg.begin(), 32, &pubkey);
}

bool XOnlyPubKey::VerifyTweak(const XOnlyPubKey& base, const uint256& tweak, bool parity) const
{
    RequireVerifyContext();
    secp256k1_xonly_pubkey base_point;
    if (!secp256k1_xonly_pubkey_parse(secp256k1_context_verify, &base_point, base.data())) return false;
    return secp256k1_xonly_pubkey_tweak_add_check(secp256k1_context_verify, m_keydata.begin(), parity, &base_point, tweak.begin());
}

bool CPubKey::Verify(const uint256& hash, const std::vector<unsigned char>& vchSig) const
{
    if (!IsValid()) return false;
    RequireVerifyContext();
    secp256k1_pubkey pubkey;
    secp256k1_ecdsa_signature sig;
    if (!secp256k1_ec_pubkey_parse(secp256k1_context_verify, &pubkey, vch, size())) return false;
    if (!ecdsa_signature_read_der_lenient(secp256k1_context_verify, &sig, vchSig.data(), vchSig.size())) return false;
    // The library only accepts low-S signatures; normalise first so that
    // high-S signatures verify too.
    secp256k1_ecdsa_signature_normalize(secp256k1_context_verify, &sig, &sig);
    return secp256k1_ecdsa_verify(secp256k1_context_verify, &sig, hash.begin(), &pubkey);
}

bool CPubKey::RecoverCompact(const uint256& hash, const std::vector<unsigned char>& vchSig)
{
    if (vchSig.size() != COMPACT_SIGNATURE_SIZE) return false;
    // Headers are 27 + recovery id (+ 4 when compressed). Anything below 27
    // is not a signature; masking keeps the recovery id within 0..3 for the
    // library whatever the header holds.
    if (vchSig[0] < 27) return false;
    const int header = vchSig[0] - 27;
    const int recid = header & 3;
    const bool fComp = (header & 4) != 0;
    RequireVerifyContext();
    secp256k1_pubkey pubkey;
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(secp256k1_context_verify, &sig, &vchSig[1], recid)) return false;
    if (!secp256k1_ecdsa_recover(secp256k1_context_verify, &pubkey, &sig, hash.begin())) return false;
    unsigned char pub[SIZE];
    size_t publen = SIZE;
    secp256k1_ec_pubkey_serialize(secp256k1_context_verify, pub, &publen, &pubkey, fComp ? SECP256K1_EC_COMPRESSED : SECP256K1_EC_UNCOMPRESSED);
    Set(pub, pub + publen);
    return true;
}

bool CPubKey::IsFullyValid() const
{
    if (!IsValid()) return false;
    RequireVerifyContext();
    secp256k1_pubkey pubkey;
    return secp256k1_ec_pubkey_parse(secp256k1_context_verify, &pubkey, vch, size());
}

bool CPubKey::Decompress()
{
    if (!IsValid()) return false;
    RequireVerifyContext();
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_parse(secp256k1_context_verify, &pubkey, vch, size())) return false;
    unsigned char pub[SIZE];
    size_t publen = SIZE;
    secp256k1_ec_pubkey_serialize(secp256k1_context_verify, pub, &publen, &pubkey, SECP256K1_EC_UNCOMPRESSED);
    Set(pub, pub + publen);
    return true;
}

bool CPubKey::Derive(CPubKey& pubkeyChild, ChainCode& ccChild, unsigned int nChild, const ChainCode& cc) const
{
    Assert(IsValid());
    Assert((nChild >> 31) == 0);
    Assert(size() == COMPRESSED_SIZE);
    RequireVerifyContext();
    unsigned char out[64];
    Bip32ChildHash(cc, nChild, *begin(), begin() + 1, out);
    std::memcpy(ccChild.begin(), out + 32, 32);
    secp256k1_pubkey pubkey;
    if (!secp256k1_ec_pubkey_parse(secp256k1_context_verify, &pubkey, vch, size())) return false;
    if (!secp256k1_ec_pubkey_tweak_add(secp256k1_context_verify, &pubkey, out)) return false;
    unsigned char pub[COMPRESSED_SIZE];
    size_t publen = COMPRESSED_SIZE;
    secp256k1_ec_pubkey_serialize(secp256k1_context_verify, pub, &publen, &pubkey, SECP256K1_EC_COMPRESSED);
    pubkeyChild.Set(pub, pub + publen);
    return true;
}

bool CPubKey::CheckLowS(const std::vector<unsigned char>& vchSig)
{
    RequireVerifyContext();
    secp256k1_ecdsa_signature sig;
    if (!ecdsa_signature_read_der_lenient(secp256k1_context_verify, &sig, vchSig.data(), vchSig.size())) return false;
    return !secp256k1_ecdsa_signature_normalize(secp256k1_context_verify, nullptr, &sig);
}

void BIP32EncodeHead(unsigned char code[BIP32_EXTKEY_SIZE], unsigned char depth, const unsigned char fingerprint[4], unsigned int child, const ChainCode& chaincode)
{
    code[0] = depth;
    std::memcpy(code + 1, fingerprint, 4);
    code[5] = (child >> 24) & 0xFF;
    code[6] = (child >> 16) & 0xFF;
    code[7] = (child >> 8) & 0xFF;
    code[8] = (child >> 0) & 0xFF;
    std::memcpy(code + 9, chaincode.begin(), 32);
}

bool BIP32DecodeHead(const unsigned char code[BIP32_EXTKEY_SIZE], unsigned char& depth, unsigned char fingerprint[4], unsigned int& child, ChainCode& chaincode)
{
    depth = code[0];
    std::memcpy(fingerprint, code + 1, 4);
    child = (unsigned int)code[5] << 24 | (unsigned int)code[6] << 16 | (unsigned int)code[7] << 8 | (unsigned int)code[8];
    std::memcpy(chaincode.begin(), code + 9, 32);
    // A master key (depth 0) has no parent and no child number.
    static constexpr unsigned char NO_PARENT[4] = {0, 0, 0, 0};
    return depth != 0 || (child == 0 && std::memcmp(fingerprint, NO_PARENT, 4) == 0);
}

void CExtPubKey::Encode(unsigned char code[BIP32_EXTKEY_SIZE]) const
{
    BIP32EncodeHead(code, nDepth, vchFingerprint, nChild, chaincode);
    Assert(pubkey.size() == CPubKey::COMPRESSED_SIZE);
    std::memcpy(code + 41, pubkey.begin(), CPubKey::COMPRESSED_SIZE);
}

void CExtPubKey::Deserialize74(const unsigned char code[BIP32_EXTKEY_SIZE])
{
    const bool head_ok = BIP32DecodeHead(code, nDepth, vchFingerprint, nChild, chaincode);
    pubkey.Set(code + 41, code + BIP32_EXTKEY_SIZE);
    if (!head_ok || !pubkey.IsFullyValid()) pubkey = CPubKey();
}

bool CExtPubKey::DeriveChild(CExtPubKey& out, unsigned int _nChild) const
{
    // The depth is one byte; a child of a depth-255 key has no valid depth.
    if (nDepth == 255) return false;
    out.nDepth = nDepth + 1;
    CKeyID id = pubkey.GetID();
    std::memcpy(out.vchFingerprint, id.begin(), 4);
    out.nChild = _nChild;
    return pubkey.Derive(out.pubkey, out.chaincode, _nChild, chaincode);
}

int ECCVerifyHandle::refcount = 0;

ECCVerifyHandle::ECCVerifyHandle()
{
    if (refcount == 0) {
        Assert(secp256k1_context_verify == nullptr);
        secp256k1_context_verify = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
        Assert(secp256k1_context_verify != nullptr);
    }
    refcount++;
}

ECCVerifyHandle::~ECCVerifyHandle()
{
    refcount--;
    if (refcount == 0) {
        Assert(secp256k1_context_verify != nullptr);
        secp256k1_context_destroy(secp256k1_context_verify);
        secp256k1_context_verify = nullptr;
    }
}
