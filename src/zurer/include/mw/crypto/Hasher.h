#ifndef VORN_MW_CRYPTO_HASHER_H
#define VORN_MW_CRYPTO_HASHER_H

#include <mw/models/crypto/Hash.h>
#include <mw/traits/Serializable.h>

#include <crypto/blake3_hasher.h>

#include <cstdint>
#include <vector>

// Incremental BLAKE3 producing an mw::Hash. It is also a write-only
// serialization stream, so any serializable object can be fed to it.
class Blake3Hasher
{
public:
    Blake3Hasher() = default;

    int GetType() const { return 1; }        // network
    int GetVersion() const { return 70017; } // forms hashed here ignore the version

    void write(const char* data, size_t len) { m_hasher.Write(reinterpret_cast<const unsigned char*>(data), len); }

    Blake3Hasher& Append(const uint8_t* data, size_t len)
    {
        m_hasher.Write(data, len);
        return *this;
    }
    Blake3Hasher& Append(const std::vector<uint8_t>& bytes) { return Append(bytes.data(), bytes.size()); }
    template <size_t N, class A>
    Blake3Hasher& Append(const BigInt<N, A>& value) { return Append(value.data(), N); }
    Blake3Hasher& Append(const Traits::ISerializable& obj) { return Append(obj.Serialized()); }

    // Serializes obj straight into the hasher.
    template <typename T>
    Blake3Hasher& operator<<(const T& obj)
    {
        obj.Serialize(*this);
        return *this;
    }

    mw::Hash hash() const
    {
        mw::Hash result;
        m_hasher.Finalize(result.data());
        return result;
    }

private:
    CBlake3Hasher m_hasher;
};

// BLAKE3 of a byte string.
inline mw::Hash Blake3Hash32(const std::vector<uint8_t>& bytes)
{
    return Blake3Hasher().Append(bytes).hash();
}

// The identifier of an MWEB model: BLAKE3 of its serialized form.
inline mw::Hash HashSerializedBlake3(const Traits::ISerializable& obj)
{
    return Blake3Hash32(obj.Serialized());
}

#endif // VORN_MW_CRYPTO_HASHER_H
