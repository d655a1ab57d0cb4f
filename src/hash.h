#ifndef VORN_HASH_H
#define VORN_HASH_H

#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <crypto/siphash.h>
#include <serialize.h>
#include <span.h>
#include <uint256.h>
#include <util/check.h>

#include <algorithm>
#include <cstdint>
#include <string>

/** Double SHA-256: SHA-256(SHA-256(x)). */
class CHash256
{
private:
    CDigestSHA256 sha;

public:
    static constexpr size_t OUTPUT_SIZE = CDigestSHA256::OUTPUT_SIZE;

    // REQUIRES: output.size() == OUTPUT_SIZE (checked in every build).
    void Finalize(Span<unsigned char> output)
    {
        Assert(output.size() == OUTPUT_SIZE);
        unsigned char buf[CDigestSHA256::OUTPUT_SIZE];
        sha.Finish(buf);
        sha.Reset().Write(buf, sizeof(buf)).Finish(output.data());
    }

    CHash256& Write(Span<const unsigned char> input)
    {
        sha.Write(input.data(), input.size());
        return *this;
    }

    CHash256& Reset()
    {
        sha.Reset();
        return *this;
    }
};

/** RIPEMD-160(SHA-256(x)): the 20-byte key and script hash. */
class CHash160
{
private:
    CDigestSHA256 sha;

public:
    static constexpr size_t OUTPUT_SIZE = CDigestRIPEMD160::OUTPUT_SIZE;

    // REQUIRES: output.size() == OUTPUT_SIZE (checked in every build).
    void Finalize(Span<unsigned char> output)
    {
        Assert(output.size() == OUTPUT_SIZE);
        unsigned char buf[CDigestSHA256::OUTPUT_SIZE];
        sha.Finish(buf);
        CDigestRIPEMD160().Write(buf, sizeof(buf)).Finish(output.data());
    }

    CHash160& Write(Span<const unsigned char> input)
    {
        sha.Write(input.data(), input.size());
        return *this;
    }

    CHash160& Reset()
    {
        sha.Reset();
        return *this;
    }
};

/** Double SHA-256 of any contiguous byte range. */
template <typename T>
inline uint256 Hash(const T& in)
{
    uint256 result;
    CHash256().Write(MakeUCharSpan(in)).Finalize(result);
    return result;
}

/** RIPEMD-160(SHA-256(x)) of any contiguous byte range. */
template <typename T>
inline uint160 Hash160(const T& in)
{
    uint160 result;
    CHash160().Write(MakeUCharSpan(in)).Finalize(result);
    return result;
}

/** A serialization sink that hashes everything written into it. A plain value:
 *  a copy carries the mid-state. */
class CHashWriter
{
private:
    CDigestSHA256 ctx;
    int nType;
    int nVersion;

public:
    CHashWriter(int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn) {}

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

    void write(const char* pch, size_t size) { ctx.Write(reinterpret_cast<const unsigned char*>(pch), size); }

    /** Double SHA-256 of everything written; consumes the writer. */
    uint256 GetHash()
    {
        uint256 result;
        ctx.Finish(result.begin());
        ctx.Reset().Write(result.begin(), CDigestSHA256::OUTPUT_SIZE).Finish(result.begin());
        return result;
    }

    /** Single SHA-256 of everything written; consumes the writer. */
    uint256 GetSingleHash()
    {
        uint256 result;
        ctx.Finish(result.begin());
        return result;
    }

    /** The first 8 bytes of GetHash() as a little-endian number; consumes the writer. */
    uint64_t GetHash64()
    {
        return GetHash().GetUint64(0);
    }

    template <typename T>
    CHashWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }
};

/** Reads from a source stream and hashes every byte it reads. The source must
 *  outlive the reader. */
template <typename Source>
class CHashReader : public CHashWriter
{
private:
    Source* source;

public:
    explicit CHashReader(Source& source_) : CHashWriter(source_.GetType(), source_.GetVersion()), source(&source_) {}

    void read(char* pch, size_t nSize)
    {
        source->read(pch, nSize);
        this->write(pch, nSize);
    }

    /** Skips n bytes of the source, hashing them. */
    void ignore(size_t nSize)
    {
        char data[1024];
        while (nSize > 0) {
            const size_t now = std::min<size_t>(nSize, sizeof(data));
            read(data, now);
            nSize -= now;
        }
    }

    template <typename T>
    CHashReader<Source>& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    template <typename T>
    CHashReader<Source>& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }
};

/** Double SHA-256 of an object's serialization with the given stream type and version. */
template <typename T>
uint256 HashSerialized(const T& obj, int nType, int nVersion)
{
    CHashWriter ss(nType, nVersion);
    ss << obj;
    return ss.GetHash();
}

/** A writer primed with SHA-256(tag) twice (BIP340 tagged hash); copy it, write
 *  the message and take GetSingleHash(). */
CHashWriter MakeTaggedHashWriter(const std::string& tag);

/** Single SHA-256 of the 32 bytes of a hash. */
uint256 Sha256OfHash(const uint256& input);

/** BIP32 child derivation hash: HMAC-SHA512 keyed with the chain code over
 *  header || data (32 bytes) || nChild (4 bytes big-endian). */
void Bip32ChildHash(const uint256& chainCode, uint32_t nChild, unsigned char header, const unsigned char data[32],
                    unsigned char output[64]);

/** MurmurHash3, x86 32-bit form. */
uint32_t Murmur3Hash32(uint32_t nHashSeed, Span<const unsigned char> vDataToHash);

/** SipHash-2-4 of the 32 bytes of val. */
inline uint64_t SipHash256(uint64_t k0, uint64_t k1, const uint256& val)
{
    return SipHash32Bytes(k0, k1, val.data());
}

/** SipHash-2-4 of the 32 bytes of val followed by extra (4 bytes little-endian). */
inline uint64_t SipHash256WithExtra(uint64_t k0, uint64_t k1, const uint256& val, uint32_t extra)
{
    return SipHash32BytesWithExtra(k0, k1, val.data(), extra);
}

#endif // VORN_HASH_H
