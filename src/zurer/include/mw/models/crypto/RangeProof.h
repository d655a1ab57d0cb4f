/*
 * Holds the raw bytes of one proof together with their BLAKE3 hash, computed once during
 * construction. No accessor hands out writable bytes, so the stored hash keeps matching them and
 * GetHash costs nothing.
 */
#ifndef VORN_MW_MODELS_CRYPTO_RANGEPROOF_H
#define VORN_MW_MODELS_CRYPTO_RANGEPROOF_H

#include <mw/common/Hex.h>
#include <mw/crypto/Hasher.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <memory>
#include <stdexcept>
#include <vector>

// Bulletproof range proof: exactly 675 bytes, hashed when built.
class RangeProof : public Traits::IPrintable, public Traits::ISerializable, public Traits::IHashable
{
public:
    using CPtr = std::shared_ptr<const RangeProof>;
    static constexpr size_t SIZE = 675;

    // The hash is taken from m_bytes inside the initializer list, so m_bytes has to stay declared
    // before m_hash.
    RangeProof() : m_bytes(SIZE, 0), m_hash(Blake3Hash32(m_bytes)) {}
    explicit RangeProof(std::vector<uint8_t>&& bytes) : m_bytes(std::move(bytes))
    {
        // Checked before hashing, so construction fails for any other length, 674 or 0 bytes
        // alike.
        if (m_bytes.size() != SIZE) throw std::invalid_argument("m_bytes.size() == SIZE");
        m_hash = Blake3Hash32(m_bytes);
    }

    const std::vector<uint8_t>& vec() const noexcept { return m_bytes; }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    size_t size() const noexcept { return m_bytes.size(); }

    bool operator==(const RangeProof& rhs) const { return m_bytes == rhs.m_bytes; }
    bool operator!=(const RangeProof& rhs) const { return m_bytes != rhs.m_bytes; }

    std::string Format() const override { return mw::ToHexString(m_bytes); }
    std::vector<uint8_t> Serialized() const noexcept override { return m_bytes; }
    const mw::Hash& GetHash() const noexcept override { return m_hash; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // Written raw with no length prefix; a reader has to take exactly SIZE bytes.
        s.write(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
    }

private:
    std::vector<uint8_t> m_bytes;
    mw::Hash m_hash;
};

#endif // VORN_MW_MODELS_CRYPTO_RANGEPROOF_H
